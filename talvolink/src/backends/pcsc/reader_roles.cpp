/*
 * Decides which reader serves as tcl and which as a numbered slot. parse_roles cuts the parameter
 * string at each ';' and take_entry puts each piece into a RoleRequest or says why it cannot;
 * match_reader turns a wanted name into an index in a list of names. assign_automatically chooses
 * from names and ATRs instead, and roles_can_be_told says whether the readers show enough for
 * that. The parsed names are views into the parameter string, which must outlive them.
 */
#include "backends/pcsc/reader_roles.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talvolink::pcsc {
namespace {

constexpr uint32_t kMaxWaitMs = 600000;

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool contains_any_case(std::string_view text, std::string_view part)
{
    // Iterator form: clang 14 cannot check std::ranges::search's subrange against libstdc++ 12.
    const auto same = [](char a, char b) { return lower(a) == lower(b); };
    // std::search finds an empty part at the start of every text, so an empty one is ruled out
    // first.
    return !part.empty() &&
           std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool is_tcl_candidate(const SeenReader &r)
{
    return is_contactless_atr(r.atr) || contains_any_case(r.name, "contactless") ||
           contains_any_case(r.name, "PICC");
}

constexpr std::string_view kNotAnEntry = "not ROLE=NAME (ROLE: tcl, 1 to 4, wait)";
constexpr std::string_view kNotARole = "not a role (tcl, 1 to 4, wait)";
constexpr std::string_view kNoValue = "nothing after '='";
constexpr std::string_view kTwice = "given twice";
constexpr std::string_view kNotMs = "not a number of milliseconds";
// The figure repeats kMaxWaitMs and must change with it.
constexpr std::string_view kTooLong = "more than 600000 ms";
constexpr std::string_view kEmptyEntry = "an empty entry (two ';' together, or one at an end)";

bool parse_number(std::string_view text, uint32_t &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so ptr must reach the end: "250"
    // passes, "250ms" and "-1" do not.
    return !text.empty() && ec == std::errc{} && ptr == end;
}

// One "ROLE=NAME" entry into the request.
bool take_entry(std::string_view entry, RoleRequest &out, RoleError &why)
{
    const std::size_t eq = entry.find('=');
    if (entry.empty()) {
        why = {{}, kEmptyEntry, {}};
        return false;
    }
    if (eq == std::string_view::npos) {
        why = {entry, kNotAnEntry, {}};
        return false;
    }
    const std::string_view role = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    if (role == "wait") {
        if (value.empty())
            why = {role, kNoValue, {}};
        else if (!parse_number(value, out.wait_ms))
            why = {role, kNotMs, value};
        else if (out.wait_ms > kMaxWaitMs)
            why = {role, kTooLong, value};
        else
            return true;
        return false;
    }
    std::string_view *target = nullptr;
    uint32_t slot = 0;
    if (role == "tcl")
        target = &out.tcl;
    else if (parse_number(role, slot) && slot >= 1 && slot <= kSlots)
        target = &out.slots[slot];
    // An entry such as "=X" has an empty role, so the whole entry is reported instead.
    if (target == nullptr)
        why = {role.empty() ? entry : role, kNotARole, {}};
    else if (value.empty())
        why = {role, kNoValue, {}};
    else if (!target->empty())
        why = {role, kTwice, {}};
    else {
        *target = value;
        return true;
    }
    return false;
}

}  // namespace

bool RoleRequest::names_any_reader() const
{
    return !tcl.empty() ||
           std::ranges::any_of(slots, [](std::string_view s) { return !s.empty(); });
}

bool parse_roles(std::string_view params, RoleRequest &out, RoleError &why)
{
    out = RoleRequest{};
    why = {};
    if (params.empty())
        return true;
    for (;;) {
        // With no ';' left, find gives npos and min makes it the end of the text. After a final
        // ';' the empty rest goes round once more and is refused as an empty entry.
        const std::size_t end = std::min(params.find(';'), params.size());
        if (!take_entry(params.substr(0, end), out, why))
            return false;
        if (end == params.size())
            return true;
        params.remove_prefix(end + 1);
    }
}

bool parse_roles(std::string_view params, RoleRequest &out)
{
    RoleError why;
    return parse_roles(params, out, why);
}

Match match_reader(std::span<const std::string_view> names, std::string_view wanted,
                   std::size_t &index)
{
    // An exact name wins before any search by part: "Reader 1" designates that reader even when
    // "Reader 10" is listed too.
    if (const auto exact = std::ranges::find(names, wanted); exact != names.end()) {
        index = static_cast<std::size_t>(exact - names.begin());
        return Match::one;
    }
    // index holds the last hit, so it designates a reader only when the result is Match::one.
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
    for (std::size_t i = 0; i < readers.size() && !a.tcl; ++i)
        if (is_tcl_candidate(readers[i]))
            a.tcl = i;
    std::size_t slot = 1;
    // A number compared with an empty optional is unequal, so without a tcl reader none is
    // skipped. With tcl at index 1 of three readers, slots 1 and 2 get indexes 0 and 2.
    for (std::size_t i = 0; i < readers.size() && slot <= kSlots; ++i)
        if (i != a.tcl)
            a.slots[slot++] = i;
    return a;
}

bool roles_can_be_told(std::span<const SeenReader> readers)
{
    if (std::ranges::any_of(readers, is_tcl_candidate))
        return true;
    // all_of is true for an empty list, hence the separate test for no readers.
    return !readers.empty() &&
           std::ranges::all_of(readers, [](const SeenReader &r) { return !r.atr.empty(); });
}

}  // namespace talvolink::pcsc
