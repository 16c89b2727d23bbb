// The command catalogue, docs/simulated-card.md: every instruction the
// virtual card or SAM routes has its row in the table of its section (the
// INS column), and every instruction a row names has a route.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card/virtual_card.h"
#include "cardsim/sam/virtual_sam.h"
#include "doc_table.h"

namespace {

using talvolink::sim::VirtualCard;
using talvolink::sim::VirtualSam;

using doc_table::cells;

// The instructions of the INS column ("DC, D2") of the first table with one
// in the section.
std::set<int> catalogue(const std::string &section)
{
    std::ifstream doc(TALVO_DOCS_DIR "/simulated-card.md");
    std::set<int> out;
    std::string line;
    bool in_section = false;
    std::size_t column = 0;
    bool in_table = false;
    while (std::getline(doc, line)) {
        if (line.starts_with("## ")) {
            in_section = line == section;
            in_table = false;
            column = 0;
        }
        if (!in_section || line.starts_with("|---"))
            continue;
        if (!line.starts_with("| ")) {
            if (in_table)
                break;
            continue;
        }
        const std::vector<std::string> c = cells(line);
        if (!in_table) {
            for (std::size_t i = 0; i < c.size(); ++i)
                if (c[i] == "INS") {
                    column = i;
                    in_table = true;
                }
            continue;
        }
        if (column >= c.size())
            continue;
        std::stringstream ins(c[column]);
        std::string byte;
        while (std::getline(ins, byte, ',')) {
            const std::size_t first = byte.find_first_not_of(' ');
            out.insert(static_cast<int>(std::stoul(byte.substr(first), nullptr, 16)));
        }
    }
    return out;
}

std::set<int> routed(bool (*routes)(uint8_t))
{
    std::set<int> out;
    for (int ins = 0; ins <= 0xFF; ++ins)
        if (routes(static_cast<uint8_t>(ins)))
            out.insert(ins);
    return out;
}

TEST(SimRoutes, CardCommandsAreTheCatalogue)
{
    const std::set<int> listed = catalogue("## Commands");
    ASSERT_TRUE(listed.contains(0xA4));  // the table was found
    EXPECT_EQ(routed(&VirtualCard::routes), listed);
}

TEST(SimRoutes, SamCommandsAreTheCatalogue)
{
    const std::set<int> listed = catalogue("## The virtual SAM");
    ASSERT_TRUE(listed.contains(0x8A));  // the table was found
    EXPECT_EQ(routed(&VirtualSam::routes), listed);
}

}  // namespace
