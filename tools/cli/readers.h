// What a backend of the driver sees: its readers, whether a card is in each,
// the card's ATR (the readers command, and watch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values.h"

namespace cli {

struct ReaderInfo {
    std::string name;
    bool card_present = false;
    Bytes atr;  // empty when no card or no ATR
};

// The backend's readers (TALVOLINK_ListReaders, "pcsc": PC/SC's, in its
// order); the driver's status, 0 on success, when readers is filled.
int16_t list_readers(const std::string &backend, std::vector<ReaderInfo> &readers);

// How messages name a backend's readers: "PC/SC" for "pcsc", else the name.
std::string backend_title(const std::string &backend);

}  // namespace cli
