// The fields of a card image's JSON form: names, counters, reading one field.
#include "cardsim/image/card_image_fields.h"

#include "cardsim/text/hex_text.h"

namespace talvolink::sim::fields {
namespace {

struct TypeName {
    FileType type;
    std::string_view name;
};

constexpr auto kTypeNames = std::to_array<TypeName>({
    {FileType::linear, "linear"},
    {FileType::cyclic, "cyclic"},
    {FileType::counters, "counters"},
    {FileType::simulated_counter, "simulated_counter"},
    {FileType::binary, "binary"},
});

std::string bytes_text(std::size_t n)
{
    return n == 1 ? "1 byte" : std::to_string(n) + " bytes";
}

}  // namespace

// Joins path and reason, as in "files[0].sfi: missing". It does not return, so the checks below
// need no return or break after it, and the code behind a check may rely on it.
void fail(const std::string &field, const std::string &why)
{
    throw Invalid{field + ": " + why};
}

std::string_view type_name(FileType type)
{
    const auto *it = std::ranges::find(kTypeNames, type, &TypeName::type);
    // A value that is not in the table comes out as "linear", so the end pointer is not
    // dereferenced.
    return it != kTypeNames.end() ? it->name : "linear";
}

std::optional<FileType> type_named(std::string_view name)
{
    const auto *it = std::ranges::find(kTypeNames, name, &TypeName::name);
    // Names match exactly, upper and lower case included.
    if (it == kTypeNames.end())
        return std::nullopt;
    return it->type;
}

bool applies(FileType type, Operation op)
{
    switch (op) {
    case Operation::read:
    case Operation::update:
        return true;
    case Operation::append:
        return type == FileType::cyclic;
    case Operation::increase:
    case Operation::decrease:
        return type == FileType::counters || type == FileType::simulated_counter;
    }
    // Reached only by a value that is none of the enumerators; no rule applies to it.
    return false;
}

void put_counter(std::span<uint8_t> at, uint32_t value)
{
    // Highest byte first: 0x0F4240 (1000000) is stored as 0F 42 40. Bits above the 24th are
    // dropped, so the value must be at most 0xFFFFFF, and the span must hold 3 bytes.
    at[0] = static_cast<uint8_t>(value >> 16);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value);
}

uint32_t get_counter(std::span<const uint8_t> at)
{
    // The bytes are widened to 32 bits before the shift, so the sum is unsigned throughout; 0F 42
    // 40 gives 1000000.
    return uint32_t{at[0]} << 16 | uint32_t{at[1]} << 8 | at[2];
}

bool has_pin(const CardImage &image)
{
    // The revision comes first because on a revision 1 card bit 01 of startup[2] says nothing
    // about a PIN.
    return image.revision != Revision::r1 && (image.startup[2] & kAppTypePin) != 0;
}

std::string byte_text(uint8_t byte)
{
    return hex_text(std::array{byte});
}

std::string lid_text(uint16_t lid)
{
    // High byte first, so that 0x2010 reads "2010".
    return hex_text(std::array{static_cast<uint8_t>(lid >> 8), static_cast<uint8_t>(lid)});
}

const Json *member(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    // The pointer is into the object, so it holds only while that object lives unchanged.
    return it != object.end() ? &*it : nullptr;
}

const Json &required(const Json &object, const std::string &path, std::string_view key)
{
    const Json *value = member(object, key);
    if (value == nullptr)
        fail(path + std::string(key), "missing");
    return *value;
}

std::vector<uint8_t> hex_value(const Json &value, const std::string &field)
{
    if (!value.is_string())
        fail(field, "must be a string of hex digits");
    std::vector<uint8_t> bytes;
    const HexError error = parse_hex(value.get_ref<const std::string &>(), HexLayout{}, bytes);
    switch (error.kind) {
    case HexError::Kind::none:
        break;
    case HexError::Kind::not_a_digit:
        // Only a visible ASCII character is quoted in the message; a space, a control character or
        // a byte of a longer UTF-8 sequence gets the general text. Both branches throw, so control
        // does not fall into the next case.
        if (error.character > ' ' && error.character < 0x7F)
            fail(field, std::string("'") + error.character + "' is not a hex digit");
        fail(field, "a character that is not a hex digit");
    case HexError::Kind::odd_digits:
        fail(field, "odd number of hex digits");
    }
    return bytes;
}

void hex_exact(const Json &value, const std::string &field, std::span<uint8_t> out)
{
    const std::vector<uint8_t> bytes = hex_value(value, field);
    // The size must match before the copy, which would otherwise run past out or leave its end
    // unfilled.
    if (bytes.size() != out.size())
        fail(field, "must be " + bytes_text(out.size()) + " of hex");
    std::ranges::copy(bytes, out.begin());
}

uint8_t hex_byte(const Json &value, const std::string &field)
{
    std::array<uint8_t, 1> b{};
    hex_exact(value, field, b);
    return b[0];
}

bool integer_in(const Json &value, uint64_t lo, uint64_t hi, uint64_t &out)
{
    // nlohmann's parser keeps a whole number without a minus sign as unsigned, so 5 passes while
    // -5 and 5.0 do not. Note that out is also written when the number lies outside lo to hi.
    if (value.is_number_unsigned())
        out = value.get<uint64_t>();
    else
        return false;  // a negative, a fraction, or not a number
    return out >= lo && out <= hi;
}

uint64_t integer(const Json &value, const std::string &field, uint64_t lo, uint64_t hi)
{
    uint64_t n = 0;
    if (!integer_in(value, lo, hi, n))
        fail(field, "must be " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}

KeyRef key_ref(const Json &value, const std::string &field)
{
    if (!value.is_object())
        fail(field, "must be an object");
    // Unknown members are refused first, so a misspelt "kvc" is reported under the name it was
    // given.
    only(value, field + ".", std::array<std::string_view, 2>{"kif", "kvc"});
    return KeyRef{hex_byte(required(value, field + ".", "kif"), field + ".kif"),
                  hex_byte(required(value, field + ".", "kvc"), field + ".kvc")};
}

Access access_rule(const Json &value, const std::string &field)
{
    const std::string why =
        "must be \"always\", \"never\", \"pin\", \"session\" or \"session:K[,K...]\" with K 1 "
        "to 3";
    if (!value.is_string())
        fail(field, why);
    const std::string_view text = value.get_ref<const std::string &>();
    if (text == "always")
        return {Access::Mode::always, 0};
    if (text == "never")
        return {Access::Mode::never, 0};
    if (text == "pin")
        return {Access::Mode::pin, 0};
    if (text == "session")
        return {Access::Mode::session, 0};
    constexpr std::string_view kSessionKeys = "session:";
    if (!text.starts_with(kSessionKeys))
        fail(field, why);
    // What follows the colon must be digits 1 to 3 parted by commas. Each turn takes one digit,
    // then either ends or takes a comma; "session:" and "session:1," both come back to the top
    // with nothing left and are refused. That matters since no bits at all would mean any key.
    std::string_view keys = text.substr(kSessionKeys.size());
    uint8_t bits = 0;
    for (;;) {
        if (keys.empty() || keys[0] < '1' || keys[0] > '3')
            fail(field, why);
        // Bit k stands for key index k, bit 0 staying clear: "session:1,3" gives 0x02 | 0x08 =
        // 0x0A.
        const auto bit = static_cast<uint8_t>(1u << (keys[0] - '0'));
        // A key named twice is refused rather than merged.
        if ((bits & bit) != 0)
            fail(field, why);
        bits |= bit;
        keys.remove_prefix(1);
        if (keys.empty())
            break;
        if (keys[0] != ',')
            fail(field, why);
        keys.remove_prefix(1);
    }
    return {Access::Mode::session, bits};
}

}  // namespace talvolink::sim::fields
