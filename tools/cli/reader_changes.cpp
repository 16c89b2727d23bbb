/*
 * Compares two snapshots of a reader list and turns the differences into an ordered list of
 * events. Readers are paired by name through find, and same_card then decides whether a pair
 * differs. The events point into the caller's spans instead of copying, so both lists must outlive
 * the result.
 */
#include "reader_changes.h"

#include <algorithm>
#include <cstring>

namespace cli {
namespace {

const talvolink_reader_info *find(std::span<const talvolink_reader_info> list,
                                  std::string_view name)
{
    const auto it = std::ranges::find_if(list, [name](const talvolink_reader_info &r) {
        return reader_name(r) == name;
    });
    return it != list.end() ? &*it : nullptr;
}

// Presence is compared as zero or non-zero, so 1 and 2 count as the same.
bool same_card(const talvolink_reader_info &a, const talvolink_reader_info &b)
{
    return (a.card_present != 0) == (b.card_present != 0) &&
           std::ranges::equal(reader_atr(a), reader_atr(b));
}

}  // namespace

std::string_view reader_name(const talvolink_reader_info &reader)
{
    return {reader.name, strnlen(reader.name, sizeof reader.name)};
}

std::span<const uint8_t> reader_atr(const talvolink_reader_info &reader)
{
    // The reported length is capped at the field's size, so a larger atr_len cannot lead past the
    // array.
    return std::span(reader.atr).first(std::min<std::size_t>(reader.atr_len, sizeof reader.atr));
}

std::vector<ReaderChange> reader_changes(std::span<const talvolink_reader_info> before,
                                         std::span<const talvolink_reader_info> now)
{
    using Kind = ReaderChange::Kind;
    std::vector<ReaderChange> changes;
    for (const talvolink_reader_info &r : before)
        if (find(now, reader_name(r)) == nullptr) {
            if (r.card_present != 0)
                changes.push_back({Kind::CardRemoved, &r});
            changes.push_back({Kind::Removed, &r});
        }
    for (const talvolink_reader_info &r : now) {
        const talvolink_reader_info *old = find(before, reader_name(r));
        if (old == nullptr)
            changes.push_back({Kind::Added, &r});
        else if (same_card(*old, r))
            continue;
        else if (old->card_present != 0)
            changes.push_back({Kind::CardRemoved, &r});
        // Reached after Added and after CardRemoved too, so a swapped card yields both events.
        if (r.card_present != 0)
            changes.push_back({Kind::CardArrived, &r});
    }
    return changes;
}

}  // namespace cli
