#include "json_output.h"

#include <CLI/CLI.hpp>

#include <array>

#include "cardsim/text/hex_text.h"
#include "output.h"

namespace cli {
namespace {

bool json_given = false;

}  // namespace

void add_json_option(CLI::App &sub)
{
    add_json_option(
        sub, "Print the result as one JSON document, on one line (docs/tool.md lists its fields)");
}

void add_json_option(CLI::App &sub, const char *help)
{
    sub.add_flag_callback(
        "--json",
        [] {
            json_given = true;
            mute_account();
        },
        help);
}

bool json_output()
{
    return json_given;
}

void write_json(const Json &document)
{
    write_document(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string json_hex(std::span<const uint8_t> bytes)
{
    return talvolink::sim::hex_text(bytes);
}

std::string json_byte(uint8_t byte)
{
    return json_hex(std::array{byte});
}

std::string json_word(uint16_t word)
{
    return json_hex(std::array{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
}

}  // namespace cli
