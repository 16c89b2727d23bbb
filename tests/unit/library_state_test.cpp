#include "library_test.h"

#include <filesystem>
#include <set>

namespace {

class LibraryState : public LibraryTest {};

std::set<std::filesystem::path> files_in(const std::filesystem::path &directory)
{
    std::set<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        files.insert(entry.path());
    return files;
}

// Tracing is off until a target is set: a call that traces writes nothing to
// the standard streams and creates no file where the process runs.
TEST_F(LibraryState, StartsWithNoStatusWordsAndTracingOff)
{
    const auto before = files_in(std::filesystem::current_path());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    // A call that traces writes nowhere while no target is set.
    EXPECT_EQ(TALVO_CalypsoSam_Select(1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(files_in(std::filesystem::current_path()), before);
}

// The status values keep their 16-bit patterns, which callers compare with.
static_assert(static_cast<uint16_t>(TALVO_E_NOT_AVAILABLE) == 0xFF9C);
static_assert(static_cast<uint16_t>(TALVO_E_TOO_SHORT) == 0xFC12);
static_assert(static_cast<uint16_t>(TALVO_E_SECURITY) == 0xFBF5);

}  // namespace
