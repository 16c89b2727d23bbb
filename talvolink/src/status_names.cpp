// Names and meanings of the driver's statuses, from the one status list.
#include <algorithm>
#include <array>
#include <cstdint>

#include "talvolink.h"

namespace {

struct StatusText {
    int16_t value;
    const char *name;
    const char *meaning;
};

// Turns one row of the list into a table entry; #name stores the status's identifier as its text,
// so the name cannot drift from the list.
#define TALVOLINK_STATUS_TEXT_ENTRY_(value, name, meaning) StatusText{value, #name, meaning},
constexpr std::array kStatusTexts = {TALVOLINK_STATUS_LIST(TALVOLINK_STATUS_TEXT_ENTRY_)};
#undef TALVOLINK_STATUS_TEXT_ENTRY_

// Scans the table in list order and gives null for a value without an entry, 0 included. A found
// pointer refers to the constant table and stays valid.
const StatusText *find(int16_t status)
{
    const auto *it = std::ranges::find(kStatusTexts, status, &StatusText::value);
    return it == kStatusTexts.end() ? nullptr : it;
}

}  // namespace

extern "C" {

TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusName(int16_t status)
{
    const StatusText *text = find(status);
    return text != nullptr ? text->name : nullptr;
}

TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusMeaning(int16_t status)
{
    const StatusText *text = find(status);
    return text != nullptr ? text->meaning : nullptr;
}
}
