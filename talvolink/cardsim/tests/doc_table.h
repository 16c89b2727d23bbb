// The docs' Markdown tables, read by the tests that check the model against
// docs/simulated-card.md.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace doc_table {

// The cells of a table row ("| a | b |"), each without its blanks.
inline std::vector<std::string> cells(const std::string &line)
{
    std::vector<std::string> out;
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        const std::size_t first = cell.find_first_not_of(' ');
        const std::size_t last = cell.find_last_not_of(' ');
        out.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return out;
}

}  // namespace doc_table
