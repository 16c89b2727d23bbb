// The message box layer of the "DLG" trace target: one function, which the
// trace writer's tests replace with a recorder of their own.
#pragma once

namespace talvo {

// MB_TOPMOST: a single OK button, no icon, the box kept above other windows.
inline constexpr unsigned kMessageBoxTopmost = 0x40000;

// Shows text in a modal box with no owner window and returns when it is
// closed. On Windows this is MessageBoxA of user32.dll; where there is no
// MessageBoxA, a stand-in writes one line on standard error: the caption,
// ": " and the text.
void show_message_box(const char *caption, const char *text, unsigned flags);

}  // namespace talvo
