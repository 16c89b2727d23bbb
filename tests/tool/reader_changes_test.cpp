// watch's account of what changed between two lists of readers: readers
// told apart by name, a reader's card told removed before the reader, a
// changed card as removed then arrived, nothing for what stayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reader_changes.h"

namespace {

using cli::ReaderChange;

// A reader: its name, and the ATR of its card ("" for none).
struct Reader {
    const char *name;
    std::vector<uint8_t> atr;
};

std::vector<talvolink_reader_info> readers(const std::vector<Reader> &list)
{
    std::vector<talvolink_reader_info> out;
    for (const Reader &r : list) {
        talvolink_reader_info info{};
        std::strncpy(info.name, r.name, sizeof info.name - 1);
        info.card_present = r.atr.empty() ? 0 : 1;
        info.atr_len = static_cast<uint8_t>(r.atr.size());
        std::copy(r.atr.begin(), r.atr.end(), info.atr);
        out.push_back(info);
    }
    return out;
}

// "added A", "card removed B", ... in order.
std::vector<std::string> told(const std::vector<Reader> &before, const std::vector<Reader> &now)
{
    const std::vector<talvolink_reader_info> b = readers(before), n = readers(now);
    std::vector<std::string> lines;
    for (const ReaderChange &c : cli::reader_changes(b, n)) {
        const char *what = "";
        switch (c.kind) {
        case ReaderChange::Kind::Added:
            what = "added ";
            break;
        case ReaderChange::Kind::Removed:
            what = "removed ";
            break;
        case ReaderChange::Kind::CardArrived:
            what = "card arrived ";
            break;
        case ReaderChange::Kind::CardRemoved:
            what = "card removed ";
            break;
        }
        std::string line = what + std::string(cli::reader_name(*c.reader));
        if (c.kind == ReaderChange::Kind::CardArrived)
            line += " ATR " + std::to_string(cli::reader_atr(*c.reader).size());
        lines.push_back(line);
    }
    return lines;
}

const std::vector<uint8_t> kCard = {0x3B, 0x88, 0x80, 0x01};
const std::vector<uint8_t> kOther = {0x3B, 0x02, 0x14, 0x50, 0x00};

struct Row {
    const char *what;
    std::vector<Reader> before, now;
    std::vector<std::string> lines;
};

TEST(WatchReaderChanges, EachChangeOnce)
{
    const Row rows[] = {
        {"nothing changed", {{"A", kCard}, {"B", {}}}, {{"A", kCard}, {"B", {}}}, {}},
        {"a card came", {{"A", {}}}, {{"A", kCard}}, {"card arrived A ATR 4"}},
        {"a card went", {{"A", kCard}}, {{"A", {}}}, {"card removed A"}},
        {"another card in its place",
         {{"A", kCard}},
         {{"A", kOther}},
         {"card removed A", "card arrived A ATR 5"}},
        {"a reader came with a card",
         {{"A", {}}},
         {{"A", {}}, {"B", kCard}},
         {"added B", "card arrived B ATR 4"}},
        {"a reader went with its card",
         {{"A", {}}, {"B", kCard}},
         {{"A", {}}},
         {"card removed B", "removed B"}},
        {"readers gone first, then in the new order",
         {{"A", {}}, {"B", kCard}, {"C", {}}},
         {{"C", kCard}, {"D", {}}, {"A", {}}},
         {"card removed B", "removed B", "card arrived C ATR 4", "added D"}},
        {"from no reader", {}, {{"A", {}}}, {"added A"}},
        {"to no reader", {{"A", {}}}, {}, {"removed A"}},
        {"the same names, one with a card",
         {{"A", {}}, {"AB", {}}},
         {{"A", {}}, {"AB", kCard}},
         {"card arrived AB ATR 4"}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(told(row.before, row.now), row.lines) << row.what;
}

// A name that fills its whole field (no NUL) is read within it, and an ATR
// length beyond the field is cut to it.
TEST(WatchReaderChanges, FieldsReadWithinTheirSize)
{
    talvolink_reader_info r{};
    std::memset(r.name, 'x', sizeof r.name);
    r.card_present = 1;
    r.atr_len = 200;
    EXPECT_EQ(cli::reader_name(r).size(), sizeof r.name);
    EXPECT_EQ(cli::reader_atr(r).size(), sizeof r.atr);
}

}  // namespace
