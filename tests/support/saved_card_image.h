// The shipped card images and the simulator's card saved as an image, for
// the integration tests (header only; gtest and the simulator's controls).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "talvolink_sim.h"

namespace talvo_test {

// A shipped image: docs/cards/NAME.
inline std::string image_path(const char *name)
{
    return std::string(TALVO_CARDS_DIR) + "/" + name;
}

// The card's current state as its image, without the transaction counter
// (every open uses one value, whatever becomes of the session). One file per
// test: ctest runs the tests of one program side by side.
inline std::string saved_image_without_counter()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::ranges::replace(name, '/', '_');
    const std::string path = ::testing::TempDir() + name + ".json";
    EXPECT_EQ(TALVOSIM_SaveCardImage(path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::istringstream lines(text.str());
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"transaction_counter\"") == std::string::npos)
            kept += line + "\n";
    return kept;
}

}  // namespace talvo_test
