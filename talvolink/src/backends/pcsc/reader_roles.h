// Which PC/SC reader plays which role: the parameters of "pcsc:...", the
// matching of a name against the readers PC/SC lists, and the choice made
// when no role is given. Plain text and bytes, no PC/SC calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace talvolink::pcsc {

inline constexpr std::size_t kSlots = 4;  // contact slots 1..kSlots
inline constexpr uint32_t kDefaultWaitMs = 1000;

// "ROLE=NAME;ROLE=NAME...": ROLE is tcl or a slot number 1..kSlots, and
// "wait=MS" is how long a card is waited for on the T=CL reader.
struct RoleRequest {
    std::string_view tcl;                              // empty: not asked for
    std::array<std::string_view, kSlots + 1> slots{};  // by slot number; 0 unused
    uint32_t wait_ms = kDefaultWaitMs;

    bool names_any_reader() const;
};

// Why a list was refused: the entry's role (the whole entry when it has no
// role), the reason, and the value given when it is the fault.
struct RoleError {
    std::string_view field;  // empty: an empty entry
    std::string_view reason;
    std::string_view value;
};

// False for a list that is not of that form: an unknown role, a role given
// twice, an empty name, a wait that is not a number of milliseconds; why
// says which entry and why.
bool parse_roles(std::string_view params, RoleRequest &out, RoleError &why);
bool parse_roles(std::string_view params, RoleRequest &out);

enum class Match : uint8_t { one, none, several };

// The reader `wanted` designates: the one whose name it is, else the one
// whose name contains it (in any case) when exactly one does.
Match match_reader(std::span<const std::string_view> names, std::string_view wanted,
                   std::size_t &index);

// A PC/SC contactless ATR: 3B 8n 80 01 ...
bool is_contactless_atr(std::span<const uint8_t> atr);

struct SeenReader {
    std::string_view name;
    std::span<const uint8_t> atr;  // empty: no card
};

struct Assignment {
    std::optional<std::size_t> tcl;
    std::array<std::optional<std::size_t>, kSlots + 1> slots{};  // by slot number
};

// "pcsc" alone: the first reader whose card has a contactless ATR or whose
// name says "contactless" or "PICC" (any case) is tcl; the others are slots
// 1, 2, ... in their order, as far as there are slots.
Assignment assign_automatically(std::span<const SeenReader> readers);

// Whether that choice can be made from what the readers show now: one of
// them is tcl by its card or its name, or every reader holds a card (none
// can be a contactless reader still waiting for one). No readers: not yet.
bool roles_can_be_told(std::span<const SeenReader> readers);

}  // namespace talvolink::pcsc
