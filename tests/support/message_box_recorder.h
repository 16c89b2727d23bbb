// Stands in for the message box layer in the trace writer's tests: every box
// is recorded, none is shown, nothing waits.
#pragma once

#include <string>
#include <vector>

namespace recorder {

struct ShownBox {
    std::string caption;
    std::string text;
    unsigned flags = 0;

    bool operator==(const ShownBox &) const = default;
};

// Every box asked for since the last clear, in order.
std::vector<ShownBox> &shown_boxes();

}  // namespace recorder
