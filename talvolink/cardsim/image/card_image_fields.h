// The fields of a card image's JSON form (card_image.h), for its reader and
// its writer: the names of file types and access operations, which of them a
// file has, counters as bytes, and reading one field. A field that is not
// right throws Invalid ("FIELD: WHY"); the reader turns it into its error
// text, so that no exception leaves the image's files.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cardsim/image/card_image.h"

namespace talvolink::sim::fields {

using Json = nlohmann::ordered_json;

// A field that is not right: its path and why.
struct Invalid {
    std::string text;
};

[[noreturn]] void fail(const std::string &field, const std::string &why);

inline constexpr std::size_t kCounterSize = 3;

// "linear", "cyclic", "counters", "simulated_counter", "binary"; the type
// of a name, nullopt for another.
std::string_view type_name(FileType type);
std::optional<FileType> type_named(std::string_view name);

// The access operations by name, in the order a file lists them.
inline constexpr std::array<std::string_view, kOperations> kOperationNames = {"read", "update",
                                                                              "append", "increase",
                                                                              "decrease"};
// Whether a file of the type has an access rule for the operation.
bool applies(FileType type, Operation op);

// The 3-byte big-endian counters of a counters file.
void put_counter(std::span<uint8_t> at, uint32_t value);
uint32_t get_counter(std::span<const uint8_t> at);

// "pin" is present exactly when the application type has bit 01, on
// revisions 2 and 3 (a revision 1 card's application type has no such bits).
bool has_pin(const CardImage &image);

// A byte and a file identifier as text: "1E", "2001".
std::string byte_text(uint8_t byte);
std::string lid_text(uint16_t lid);

// Reading one field: at `path` ("" for the top, "files[0]." for a file), a
// member `key`; its name in a message is path + key.

const Json *member(const Json &object, std::string_view key);
const Json &required(const Json &object, const std::string &path, std::string_view key);

// Refuses a member of object (at path, "" for the top) that is not one of
// known.
template <std::size_t N>
void only(const Json &object, const std::string &path, const std::array<std::string_view, N> &known)
{
    for (const auto &[key, value] : object.items())
        if (std::ranges::find(known, key) == known.end())
            fail(path + key, "unknown field");
}

// A string of hex digits, its bytes; exactly out.size() bytes of it.
std::vector<uint8_t> hex_value(const Json &value, const std::string &field);
void hex_exact(const Json &value, const std::string &field, std::span<uint8_t> out);
uint8_t hex_byte(const Json &value, const std::string &field);

// An integer from lo to hi: in out, else false; integer() refuses any other.
bool integer_in(const Json &value, uint64_t lo, uint64_t hi, uint64_t &out);
uint64_t integer(const Json &value, const std::string &field, uint64_t lo, uint64_t hi);

// {"kif": "30", "kvc": "79"}
KeyRef key_ref(const Json &value, const std::string &field);
// "always", "never", "pin", "session" or "session:K[,K...]" (access_text.h).
Access access_rule(const Json &value, const std::string &field);

}  // namespace talvolink::sim::fields
