// The injected call fault (TALVOLINK_FailCall): the nth transport call that
// would reach the open backend fails with a chosen status instead; and the
// watcher of those calls (TALVOLINK_WatchCalls).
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

class CallWatch {
public:
    void watch(talvolink_call_watcher watcher, void *context)
    {
        watcher_ = watcher;
        context_ = context;
        calls_ = 0;
    }

    // A counted call has returned status.
    void done(const char *function, int16_t status)
    {
        ++calls_;
        if (watcher_ != nullptr)
            watcher_(calls_, function, status, context_);
    }

private:
    talvolink_call_watcher watcher_ = nullptr;
    void *context_ = nullptr;
    uint32_t calls_ = 0;
};

}  // namespace talvolink
