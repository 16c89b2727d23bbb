/*
 * Defines talvo::show_message_box so that each call is appended to one function-local static list
 * and returns at once.
 */
#include "message_box_recorder.h"

#include "core/message_box.h"

namespace recorder {

std::vector<ShownBox> &shown_boxes()
{
    static std::vector<ShownBox> boxes;
    return boxes;
}

}  // namespace recorder

void talvo::show_message_box(const char *caption, const char *text, unsigned flags)
{
    recorder::shown_boxes().push_back({caption, text, flags});
}
