/*
 * Turns status numbers and status words into text for messages, and a status name back into its
 * number. The library's and the driver's statuses are expanded at compile time from the list
 * macros of their headers into two tables, searched one after the other with a caller's predicate.
 * Status words have a table of their own, whose rows carry a mask so that one row can cover a
 * range, and a compile-time check on those rows. An unknown number is not an error: it is shown
 * without a name or meaning.
 */
#include "status_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "calypso.h"
#include "talvo_calypso.h"
#include "talvolink.h"
#include "values.h"

namespace cli {
namespace {

struct StatusText {
    int16_t value;
    std::string_view name;
    std::string_view meaning;
};

// The # operator keeps each name as written, so the text matches the constant's spelling even if
// the name is itself a macro. Each row ends with its comma, and std::array deduces the number of
// rows, so a status added to a list macro needs no change here.
#define STATUS_TEXT_ROW_(value, name, meaning) StatusText{(value), #name, meaning},
constexpr std::array kLibraryStatuses = {TALVO_STATUS_LIST(STATUS_TEXT_ROW_)};
constexpr std::array kDriverStatuses = {TALVOLINK_STATUS_LIST(STATUS_TEXT_ROW_)};
#undef STATUS_TEXT_ROW_

// The result points into a table with static storage, so it stays valid after the call; null when
// no row matches.
template <std::size_t N, class Match>
const StatusText *find(const std::array<StatusText, N> &rows, Match match)
{
    for (const StatusText &row : rows)
        if (match(row))
            return &row;
    return nullptr;
}

template <class Match>
const StatusText *find_any(Match match)
{
    // The library's table comes first, so its row wins should both tables hold a match.
    const StatusText *row = find(kLibraryStatuses, match);
    return row != nullptr ? row : find(kDriverStatuses, match);
}

// ISO/IEC 7816-4 and Calypso status words. A mask of FF00 matches the first
// byte alone; the second byte is then a count.
struct SwText {
    uint16_t sw;
    // The bits of the answer that are compared with sw. FFF0 leaves the last hex digit free: a row
    // for 63C0 then matches 63C0 to 63CF.
    uint16_t mask;
    std::string_view meaning;
};

constexpr auto kStatusWords = std::to_array<SwText>({
    {kSwSuccess, 0xFFFF, "success"},
    {kSwBytesAvailable, 0xFF00, "more bytes to fetch with GET RESPONSE"},
    {kSwPostponed, 0xFFFF,
     "no information given (a Calypso card: the answer comes with the close)"},
    {kSwDataCorrupted, 0xFFFF, "part of the data may be corrupted"},
    {kSwEndReached, 0xFFFF, "end of the file or record reached first"},
    {kSwInvalidated, 0xFFFF, "selected file invalidated"},
    {kSwVerifyFailed, 0xFFF0, "verification failed: the last digit gives the attempts left"},
    {kSwBufferFull, 0xFFFF, "execution error (too many changes in the session)"},
    {kSwMemoryFailure, 0xFFFF, "memory failure"},
    {kSwWrongLength, 0xFFFF, "wrong length"},
    {kSwCounterExhausted, 0xFFFF, "command not allowed"},
    {kSwIncompatibleFile, 0xFFFF, "command incompatible with the file structure"},
    {kSwSecurity, 0xFFFF,
     "security status not satisfied (no session, or a key the file does not allow)"},
    {kSwBlocked, 0xFFFF, "authentication method blocked"},
    {kSwConditions, 0xFFFF, "conditions of use not satisfied"},
    {kSwNoCurrentEf, 0xFFFF, "command not allowed (no current file)"},
    {kSwWrongSignature, 0xFFFF, "incorrect secure messaging data"},
    {kSwWrongData, 0xFFFF, "incorrect data"},
    {kSwNotSupported, 0xFFFF, "function not supported"},
    {kSwFileNotFound, 0xFFFF, "file not found"},
    {kSwRecordNotFound, 0xFFFF, "record not found"},
    {kSwNoMemory, 0xFFFF, "not enough memory space"},
    {kSwIncorrectParameters, 0xFFFF, "incorrect parameters P1-P2"},
    {kSwDataNotFound, 0xFFFF, "referenced data not found"},
    {kSwWrongParameters, 0xFFFF, "wrong parameters P1-P2"},
    {kSwWrongLe, 0xFF00, "wrong Le: the second byte gives the length available"},
    {kSwNoFunction, 0xFFFF, "instruction not supported"},
    {kSwWrongClass, 0xFFFF, "class not supported"},
    {kSwNoDiagnosis, 0xFFFF, "no precise diagnosis"},
    {kSwNone, 0xFFFF, "no status word read"},
});

// Each row names the first byte at least (a row left empty, mask 0, would
// match every status word) and no bit outside its mask (it would match none).
constexpr bool matchable(const SwText &row)
{
    // For example, a row of 6C10 with mask FF00 is rejected: 6C10 masked gives 6C00, which is not
    // 6C10, and no masked answer could ever equal it.
    return (row.mask & 0xFF00) == 0xFF00 && (row.sw & row.mask) == row.sw;
}
static_assert(std::ranges::all_of(kStatusWords, matchable),
              "a status word row that matches all or nothing");

}  // namespace

std::string describe_status(int16_t status)
{
    std::string text = std::to_string(status);
    if (const StatusText *row =
            find_any([status](const StatusText &r) { return r.value == status; }))
        text.append(" ").append(row->name).append(" (").append(row->meaning).append(")");
    return text;
}

std::string describe_failure(int16_t status, std::string_view detail)
{
    std::string text = describe_status(status);
    if (!detail.empty())
        text.append("; ").append(escaped(detail));
    return text;
}

bool status_by_name(std::string_view name, int16_t &status)
{
    // The comparison is exact, case included. status is written only when a row is found, so the
    // caller's value survives an unknown name.
    const StatusText *row = find_any([name](const StatusText &r) { return r.name == name; });
    if (row == nullptr)
        return false;
    status = row->value;
    return true;
}

bool library_status(int16_t status)
{
    // Only the library's table is searched, so an unknown number gives false just as a driver's
    // status does.
    return find(kLibraryStatuses, [status](const StatusText &r) { return r.value == status; }) !=
           nullptr;
}

std::string describe_sw(uint16_t sw)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", sw);
    std::string text = digits;
    for (const SwText &row : kStatusWords) {
        // The first matching row ends the search, so where two rows could match the same word, the
        // narrower mask has to stand first.
        if ((sw & row.mask) == row.sw) {
            text.append(" (").append(row.meaning).append(")");
            break;
        }
    }
    return text;
}

}  // namespace cli
