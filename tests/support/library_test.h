// Fixture for tests of the library against the scripted driver.
//
// The library's state is process-wide and cannot be reset, so every test
// must run in a fresh process: CTest runs each test on its own (see
// gtest_discover_tests), and the fixture refuses a second test in one process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "talvo_calypso.h"

using Bytes = std::vector<uint8_t>;

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends tracing to a fresh file and empties it, so that trace() holds
    // only what the test itself causes.
    void start_trace();
    // Everything written to the trace file so far.
    std::string trace() const;
    const std::filesystem::path &trace_path() const { return trace_path_; }

private:
    std::filesystem::path trace_path_;
};

// Concatenates byte vectors: cat({0x94, 0xA4}, data).
Bytes cat(std::initializer_list<Bytes> parts);
// The expected text of one hex dump: "\n<head>\n<direction>XX XX \n\n".
std::string dump(const std::string &head, const std::string &direction, const Bytes &bytes);
