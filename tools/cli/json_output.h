// --json: a command's account as one JSON document on standard output, on
// one line (watch: one object a line, an event each), in place of its
// lines. Failures are told as without it, on standard error, and a command
// that fails writes no document: its exit code says so.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace CLI {
class App;
}

namespace cli {

// Fields in the order they are set.
using Json = nlohmann::ordered_json;

// Adds --json to a command's own options (a command's arguments), with its
// help.
void add_json_option(CLI::App &sub);
void add_json_option(CLI::App &sub, const char *help);

// --json was given: say() writes nothing.
bool json_output();

// The document on one line of standard output; a text that is no UTF-8
// (a reader's name) has U+FFFD for each byte that is not.
void write_json(const Json &document);

// Bytes as card images hold them: hex, upper case, no separators
// ("00000000C47E15A9").
std::string json_hex(std::span<const uint8_t> bytes);
// A byte ("07") and two ("2001", a status word "9000").
std::string json_byte(uint8_t byte);
std::string json_word(uint16_t word);

}  // namespace cli
