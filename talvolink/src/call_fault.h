// The injected call fault (TALVOLINK_FailCall): the nth transport call that
// would reach the open backend fails with a chosen status instead.
#pragma once

#include <cstdint>

#include "talvolink.h"

namespace talvolink {

class CallFault {
public:
    int16_t arm(uint32_t nth, int16_t status)
    {
        if (nth != 0 && status == 0)
            return TALVOLINK_E_PARAMETER;
        left_ = nth;
        status_ = status;
        return 0;
    }

    // The status for this call: the fault's when it is the one, else 0.
    int16_t take()
    {
        if (left_ == 0 || --left_ != 0)
            return 0;
        return status_;
    }

private:
    uint32_t left_ = 0;  // calls until the failing one; 0: none armed
    int16_t status_ = 0;
};

}  // namespace talvolink
