#include "library_test.h"

#include <cstdio>
#include <filesystem>

namespace {

class LibraryState : public LibraryTest {};

TEST_F(LibraryState, StartsWithNoStatusWordsAndTracingOff)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    // A call that traces writes nowhere while no target is set.
    EXPECT_EQ(TALVO_CalypsoSam_Select(1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(trace_path()));
}

// The status values, as 16-bit patterns, that callers compare with.
TEST(StatusCodes, AreSixteenBitPatterns)
{
    struct Row {
        int16_t status;
        uint16_t pattern;
    };
    constexpr Row rows[] = {
        {TALVO_E_NOT_AVAILABLE, 0xFF9C},  {TALVO_E_BPRIME_ADDRESS, 0xFC18},
        {TALVO_E_BPRIME_KIND, 0xFC17},    {TALVO_E_BPRIME_LENGTH, 0xFC16},
        {TALVO_E_TRUNCATED, 0xFC14},      {TALVO_E_TOO_SHORT, 0xFC12},
        {TALVO_E_PARAMETERS, 0xFC04},     {TALVO_E_LENGTH, 0xFC03},
        {TALVO_E_NOT_SUPPORTED, 0xFC02},  {TALVO_E_OPEN_EXECUTION, 0xFBFC},
        {TALVO_E_CLOSE_CONDITIONS, 0xFBFB}, {TALVO_E_REFUSED, 0xFBFA},
        {TALVO_E_CONTENT, 0xFBF9},        {TALVO_E_NOT_ALLOWED, 0xFBF8},
        {TALVO_E_OPEN_CONDITIONS, 0xFBF7}, {TALVO_E_SAM_CONDITIONS, 0xFBF6},
        {TALVO_E_SECURITY, 0xFBF5},
    };
    for (const Row &row : rows)
        EXPECT_EQ(static_cast<uint16_t>(row.status), row.pattern) << row.status;
}

}  // namespace
