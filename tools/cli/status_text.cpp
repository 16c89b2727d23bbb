#include "status_text.h"

#include <array>
#include <string_view>

#include "talvo_calypso.h"
#include "talvolink.h"

namespace cli {
namespace {

struct StatusText {
    int16_t value;
    std::string_view name;
    std::string_view meaning;
};

#define STATUS_TEXT_ROW_(value, name, meaning) StatusText{(value), #name, meaning},
constexpr std::array kStatuses = {
    TALVO_STATUS_LIST(STATUS_TEXT_ROW_) TALVOLINK_STATUS_LIST(STATUS_TEXT_ROW_)};
#undef STATUS_TEXT_ROW_

}  // namespace

std::string describe_status(int16_t status)
{
    std::string text = std::to_string(status);
    for (const StatusText &row : kStatuses) {
        if (row.value == status) {
            text.append(" ").append(row.name).append(" (").append(row.meaning).append(")");
            break;
        }
    }
    return text;
}

}  // namespace cli
