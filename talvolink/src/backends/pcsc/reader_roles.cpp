#include "backends/pcsc/reader_roles.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace talvolink::pcsc {
namespace {

constexpr uint32_t kMaxWaitMs = 600000;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool contains_any_case(std::string_view text, std::string_view part)
{
    // Iterator form: clang 14 cannot check std::ranges::search's subrange against libstdc++ 12.
    const auto same = [](char a, char b) { return lower(a) == lower(b); };
    return !part.empty() && std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool parse_number(std::string_view text, uint32_t &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc{} && ptr == end;
}

// One "ROLE=NAME" entry into the request.
bool take_entry(std::string_view entry, RoleRequest &out)
{
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq + 1 == entry.size())
        return false;
    const std::string_view role = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    if (role == "wait")
        return parse_number(value, out.wait_ms) && out.wait_ms <= kMaxWaitMs;
    std::string_view *target = nullptr;
    uint32_t slot = 0;
    if (role == "tcl")
        target = &out.tcl;
    else if (parse_number(role, slot) && slot >= 1 && slot <= kSlots)
        target = &out.slots[slot];
    if (target == nullptr || !target->empty())
        return false;
    *target = value;
    return true;
}

}  // namespace

bool RoleRequest::names_any_reader() const
{
    return !tcl.empty() || std::ranges::any_of(slots, [](std::string_view s) { return !s.empty(); });
}

bool parse_roles(std::string_view params, RoleRequest &out)
{
    out = RoleRequest{};
    while (!params.empty()) {
        const std::size_t end = std::min(params.find(';'), params.size());
        if (!take_entry(params.substr(0, end), out) || end + 1 == params.size())
            return false;
        params.remove_prefix(std::min(end + 1, params.size()));
    }
    return true;
}

Match match_reader(std::span<const std::string_view> names, std::string_view wanted,
                   std::size_t &index)
{
    if (const auto exact = std::ranges::find(names, wanted); exact != names.end()) {
        index = static_cast<std::size_t>(exact - names.begin());
        return Match::one;
    }
    std::size_t found = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (contains_any_case(names[i], wanted)) {
            index = i;
            ++found;
        }
    }
    return found == 0 ? Match::none : found == 1 ? Match::one : Match::several;
}

bool is_contactless_atr(std::span<const uint8_t> atr)
{
    return atr.size() >= 4 && atr[0] == 0x3B && (atr[1] & 0xF0) == 0x80 && atr[2] == 0x80 &&
           atr[3] == 0x01;
}

Assignment assign_automatically(std::span<const SeenReader> readers)
{
    Assignment a;
    for (std::size_t i = 0; i < readers.size() && !a.tcl; ++i) {
        const SeenReader &r = readers[i];
        if (is_contactless_atr(r.atr) || contains_any_case(r.name, "contactless") ||
            contains_any_case(r.name, "PICC"))
            a.tcl = i;
    }
    std::size_t slot = 1;
    for (std::size_t i = 0; i < readers.size() && slot <= kSlots; ++i)
        if (i != a.tcl)
            a.slots[slot++] = i;
    return a;
}

}  // namespace talvolink::pcsc
