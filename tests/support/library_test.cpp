/*
 * Gives each test a reset scripted driver and a trace path of its own, then reports the driver's
 * errors and unmade calls as failures at the end.
 */
#include "library_test.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

void LibraryTest::SetUp()
{
    static int tests_in_process = 0;
    // Being fatal, this also keeps the body of a second test from running.
    ASSERT_EQ(++tests_in_process, 1)
        << "the library's state cannot be reset: run one test per process (ctest does)";
    fake::reset();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string file = "talvo-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                       std::to_string(getpid()) + ".trace";
    // Parameterised test names hold a '/', which would point into a directory that does not exist.
    for (char &c : file)
        if (c == '/')
            c = '_';
    trace_path_ = std::filesystem::temp_directory_path() / file;
    std::filesystem::remove(trace_path_);
}

void LibraryTest::TearDown()
{
    for (const std::string &error : fake::errors())
        ADD_FAILURE() << "driver: " << error;
    EXPECT_EQ(fake::pending(), 0u) << "expected driver calls were not made";
    std::filesystem::remove(trace_path_);
}

void LibraryTest::start_trace()
{
    // Setting the target writes a message of its own, so the file is emptied after this call, not
    // before.
    TALVO_Calypso_SetTraceFile(trace_path_.string().c_str());
    std::ofstream(trace_path_, std::ios::trunc);
}

std::string LibraryTest::trace() const
{
    // A file not yet written reads as an empty string.
    std::ifstream in(trace_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string dump(const std::string &head, const std::string &direction, const Bytes &bytes)
{
    std::string text = "\n" + head + "\n" + direction;
    // Holds two digits, a space and the terminating null: 0x94 becomes "94 ".
    char hex[4];
    for (uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        text += hex;
    }
    return text + "\n\n";
}
