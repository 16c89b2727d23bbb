// One modal message box per trace message for the "DLG" target.
#pragma once

namespace talvo {

// On Windows a topmost message box with a single OK button; elsewhere one
// line on standard error: the caption, ": " and the text.
void show_message_box(const char *caption, const char *text);

}  // namespace talvo
