// The readers PC/SC knows: their names, their states, the list
// TALVOLINK_ListReaders gives and the wait for it to change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "backend.h"
#include "backends/pcsc/pcsc_api.h"
#include "talvolink.h"

namespace talvolink::pcsc {

inline constexpr std::size_t kMaxReaders = 32;
// PC/SC's pseudo-reader whose state changes when a reader comes or goes.
inline constexpr const char *kReaderEvents = "\\\\?PnP?\\Notification";

inline constexpr std::size_t kReaderListSize = kMaxReaders * TALVOLINK_READER_NAME_SIZE;

// The readers PC/SC lists, in its order.
struct ReaderList {
    std::array<char, kReaderListSize> text{};
    std::array<std::string_view, kMaxReaders> names{};
    std::size_t count = 0;
    std::size_t seen = 0;  // every reader listed, also those past kMaxReaders

    std::span<const std::string_view> view() const { return {names.data(), count}; }
};

Status fetch_readers(SCARDCONTEXT context, ReaderList &list);

// The readers PC/SC lists, with room for their states: states[0..count) the
// readers', states[count] for PC/SC's pseudo-reader (kReaderEvents).
struct ReaderStates {
    ReaderList list;
    std::array<std::array<char, TALVOLINK_READER_NAME_SIZE>, kMaxReaders> names{};
    std::array<ReaderState, kMaxReaders + 1> states{};

    std::size_t count() const { return list.count; }

    // Lists the readers afresh; each reader's state names it, nothing learnt.
    Status fetch(SCARDCONTEXT context);
};

// The reader's state now: whether it holds a card, and the card's ATR.
Status current_state(SCARDCONTEXT context, const char *reader, ReaderState &state);

// The card's ATR in a state, empty when there is no card.
std::span<const uint8_t> state_atr(const ReaderState &state);

Status establish(SCARDCONTEXT &context);

template <std::size_t N>
void copy_name(std::array<char, N> &to, std::string_view name)
{
    const std::size_t len = std::min(name.size(), N - 1);
    std::copy_n(name.data(), len, to.begin());
    to[len] = '\0';
}

// Lists the readers PC/SC knows with their card and its ATR.
Status list_readers(std::span<talvolink_reader_info> out, uint16_t &count);

// Waits until that list differs from readers[0..known), then gives it as
// list_readers does (the backend's wait_for_reader_change).
Status wait_for_reader_change(std::span<talvolink_reader_info> readers, uint16_t known,
                              uint16_t &count, uint32_t timeout_ms);

}  // namespace talvolink::pcsc
