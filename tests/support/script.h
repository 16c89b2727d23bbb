// Scripts for the scripted driver: rows of "expected call -> reply" that a
// test builds from parts and hands over in one go.
#pragma once

#include <vector>

#include "fake_driver.h"

namespace fake {

struct Step {
    Call call;
    Reply reply;
};
using Script = std::vector<Step>;

inline Script operator+(Script a, const Script &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void expect_all(const Script &script)
{
    for (const Step &step : script)
        expect(step.call, step.reply);
}

}  // namespace fake
