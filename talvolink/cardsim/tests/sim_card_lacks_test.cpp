// What the virtual card lacks: the table of docs/simulated-card.md ("What it
// lacks") is this test's table. Each row's commands go, in order, to a card
// of each revision it names; the last answer's status word is the row's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doc_table.h"
#include "sim_card_images.h"

namespace {

using talvolink::sim::VirtualCard;

struct Lack {
    std::string command;
    std::vector<int> revisions;
    std::vector<Bytes> sent;
    uint16_t status = 0;
};

using doc_table::cells;

// Drops the spaces, then reads the digits in pairs: "94 20 00" gives 94, 20, 00. A last digit
// without a partner is ignored, and a pair that starts with no hex digit makes std::stoul throw.
Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    // Written as i + 1 < size() so that an empty text ends the loop at once; size() - 1 would wrap
    // round.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The rows of the section's table.
std::vector<Lack> lacks()
{
    std::ifstream doc(TALVO_DOCS_DIR "/simulated-card.md");
    std::vector<Lack> out;
    std::string line;
    bool in_section = false;
    // A document that cannot be opened gives no lines, hence no rows, which the row count asserted
    // in the test turns into a failure.
    while (std::getline(doc, line)) {
        // Each "## " heading sets the flag anew, so the next section's heading ends the table.
        if (line.starts_with("## "))
            in_section = line == "## What it lacks";
        if (!in_section || !line.starts_with("| ") || line.starts_with("| Command") ||
            line.starts_with("|---"))
            continue;
        const std::vector<std::string> c = cells(line);
        if (c.size() < 4)
            continue;
        Lack lack;
        lack.command = c[0];
        // Picks out the digits 1 to 3 and skips whatever separates them: "1, 2" gives revisions 1
        // and 2.
        for (const char r : c[1])
            if (r >= '1' && r <= '3')
                lack.revisions.push_back(r - '0');
        // Each pair of backquotes holds one command; the search resumes after the closing one, so
        // the commands keep their order.
        for (std::size_t at = c[2].find('`'); at != std::string::npos;) {
            const std::size_t end = c[2].find('`', at + 1);
            lack.sent.push_back(hex(c[2].substr(at + 1, end - at - 1)));
            at = c[2].find('`', end + 1);
        }
        lack.status = static_cast<uint16_t>(std::stoul(c[3].substr(0, 4), nullptr, 16));
        out.push_back(lack);
    }
    return out;
}

// Any number other than 1 and 3 gets the default image, the revision 2 one.
images::CardImage image_of(int revision)
{
    if (revision == 1)
        return images::revision1();
    if (revision == 3)
        return images::revision3();
    return talvolink::sim::default_card_image();
}

TEST(CardLacks, AnswersAsTheDocsSay)
{
    const std::vector<Lack> rows = lacks();
    ASSERT_GE(rows.size(), 6u) << "the table of docs/simulated-card.md was not found";
    for (const Lack &row : rows) {
        ASSERT_FALSE(row.sent.empty()) << row.command;
        ASSERT_FALSE(row.revisions.empty()) << row.command;
        for (const int revision : row.revisions) {
            SCOPED_TRACE(row.command + ", revision " + std::to_string(revision));
            // A new card per row and revision, so that no state is carried from one row to the
            // next.
            VirtualCard card;
            card.load(image_of(revision));
            Bytes answer;
            for (const Bytes &cmd : row.sent)
                answer = run(card, cmd);
            EXPECT_EQ(sw(answer), row.status);
        }
    }
}

}  // namespace
