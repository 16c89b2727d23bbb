// A reader opened through PC/SC: one PC/SC context, the reader that carries
// the T=CL channel and the readers of contact slots 1..kSlots, each with its
// card handle. A handle is held from connect to disconnect, so that PC/SC
// keeps the card (and a SAM's session state) powered in between. Named roles
// get their readers at open; "pcsc" alone chooses them once the readers'
// cards tell which reader is the contactless one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "backend.h"
#include "backends/pcsc/pcsc_api.h"
#include "backends/pcsc/pcsc_wait.h"
#include "backends/pcsc/reader_roles.h"
#include "talvolink.h"

namespace talvolink::pcsc {

struct Survey;

class PcscReader {
public:
    PcscReader() = default;
    PcscReader(const PcscReader &) = delete;
    PcscReader &operator=(const PcscReader &) = delete;
    ~PcscReader();

    // Establishes the PC/SC context and gives each role its reader.
    Status open(std::string_view params);

    Status set_config(Config mode);
    Status write_rc_register(uint8_t reg, uint8_t value);
    Status control_rf(uint8_t on);
    Status b_select_any(uint8_t afi, TypeBId id);
    Status tclb_attrib(ConstTypeBId id, uint8_t cid);
    Status tclb_halt(ConstTypeBId id);
    Status tcl_exchange(uint8_t cid, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                        uint16_t &received);
    Status tcl_deselect(uint8_t cid);
    Status card_power_up(uint8_t slot, std::span<uint8_t> atr, uint16_t &received);
    Status card_exchange(uint8_t slot, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                         uint16_t &received);
    Status card_power_down(uint8_t slot);

    // TALVOLINK_WaitForCard on the role's reader.
    Status wait_for_card(uint8_t role, bool present, uint32_t timeout_ms);

private:
    struct Card {
        std::array<char, TALVOLINK_READER_NAME_SIZE> reader{};  // empty: the role has none
        SCARDHANDLE handle{};
        DWORD protocol = 0;
        bool connected = false;
        // The card the caller last saw there (TALVOLINK_WaitForCard): the one
        // a wait for a card returned with, or that was there when the reader
        // connected to it, whichever came last.
        SeenCard seen;
        // The reader's state a wait for a card last returned with, until the
        // next selection takes it (tcl role): that card is connected at once.
        std::optional<ReaderState> waited;

        bool assigned() const { return reader[0] != '\0'; }
    };

    enum class Need : uint8_t { tcl, slot };

    Status assign(Card &card, std::string_view role, std::span<const std::string_view> names,
                  std::string_view wanted);
    Status choose_roles(Need need, uint8_t slot);
    LONG await_roles(Survey &s, const Deadline &deadline, bool reader_events, Status &listing);
    void take_roles(const Survey &s);
    Status tcl_reader();
    Status tcl_connected(Status none);
    Status await_tcl(bool present, const Deadline &deadline);
    Status connect(Card &card);
    Status disconnect(Card &card, DWORD disposition);
    void release_tcl();
    Status card_atr(const Card &card, std::span<uint8_t> atr, std::size_t &len);
    Status select_tcl_card(std::span<uint8_t> atr, std::size_t &len);
    bool connect_waited(const ReaderState &waited, std::span<uint8_t> atr, std::size_t &len);
    Status transmit(const Card &card, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                    uint16_t &received);
    bool card_left(const Card &card);
    Status slot_card(uint8_t slot, Card *&card);

    SCARDCONTEXT context_{};
    bool established_ = false;
    bool named_ = false;         // the roles were named at open
    bool roles_chosen_ = false;  // every role has its reader, or none
    uint32_t wait_ms_ = kDefaultWaitMs;
    Card tcl_;
    std::array<Card, kSlots + 1> slots_{};  // by slot number; 0 unused
};

}  // namespace talvolink::pcsc
