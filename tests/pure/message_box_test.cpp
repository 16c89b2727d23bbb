// The message box stand-in of systems without MessageBoxA.
#include <gtest/gtest.h>

#include "core/message_box.h"

namespace {

TEST(MessageBoxStandIn, WritesCaptionAndTextAsOneLineOnStandardError)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The leading '_' and the "%d" must come out unchanged, as the text is data and not a format.
    talvo::show_message_box("TalvoLink API", "_x 100%d", talvo::kMessageBoxTopmost);
    // A text that already ends in a line feed gets no second one; the empty text below still ends
    // its line.
    talvo::show_message_box("TalvoLink API", "ends a line\n", talvo::kMessageBoxTopmost);
    talvo::show_message_box("TalvoLink API", "", talvo::kMessageBoxTopmost);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TalvoLink API: _x 100%d\nTalvoLink API: ends a line\nTalvoLink API: \n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
