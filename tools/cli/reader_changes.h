// What changed between two lists of a backend's readers
// (TALVOLINK_ListReaders, TALVOLINK_WaitForReaderChange), as watch tells it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "talvolink.h"

namespace cli {

struct ReaderChange {
    enum class Kind { Added, Removed, CardArrived, CardRemoved };
    Kind kind;
    const talvolink_reader_info *reader;  // in now; in before for Removed and a reader's
                                          // CardRemoved when the reader went too
};

// Readers are told apart by name. First the readers gone (their card
// removed first), then in the order of now: a reader come (its card
// arrived after), a card gone, a card come, a card changed (its ATR: removed
// then arrived).
std::vector<ReaderChange> reader_changes(std::span<const talvolink_reader_info> before,
                                         std::span<const talvolink_reader_info> now);

// The reader's name (NUL-terminated, or its whole field) and its card's ATR.
std::string_view reader_name(const talvolink_reader_info &reader);
std::span<const uint8_t> reader_atr(const talvolink_reader_info &reader);

}  // namespace cli
