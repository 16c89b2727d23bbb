#include "backends/pcsc/pcsc_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "atr.h"
#include "backends/pcsc/pcsc_errors.h"
#include "backends/pcsc/pcsc_readers.h"
#include "backends/pcsc/pcsc_wait.h"
#include "failure_detail.h"

namespace talvolink::pcsc {
namespace {

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// GET DATA of the card's UID, answered by the reader itself (PC/SC part 3).
constexpr std::array<uint8_t, 5> kGetUid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
constexpr std::size_t kPupiOffset = 1;
constexpr std::size_t kPupiSize = 4;
constexpr std::size_t kHistoricalOffset = 5;
constexpr uint8_t kAtqb = 0x50;
constexpr uint8_t kNoAtqb = 0x00;  // a revision 1 card's record

// How long a failed exchange waits for the reader to tell that its card has
// left, when its state still shows the card. A reader that reports removals
// as events does so within this; one that pcsc-lite polls (every 400 ms:
// vpcd, serial readers) may tell only later, and the failure then keeps its
// own status.
constexpr DWORD kRemovalNoticeMs = 100;

// The shortest answer: a status word.
constexpr DWORD kStatusWordSize = 2;

// SCardStatus's reader name goes here, unused.
constexpr std::size_t kStatusNameSize = 512;

// "ROLE=NAME: ..." for a name that matches no reader or several: the readers
// PC/SC lists, or those the name matched.
void name_failure(std::string_view role, std::string_view wanted,
                  std::span<const std::string_view> names, bool matched_only,
                  std::span<const std::string_view> matched)
{
    std::array<char, kFailureDetailSize> list{};
    std::size_t at = 0;
    const std::span<const std::string_view> shown = matched_only ? matched : names;
    for (std::size_t i = 0; i < shown.size() && at + 1 < list.size(); ++i) {
        const int n =
            std::snprintf(list.data() + at, list.size() - at, "%s\"%.*s\"", i == 0 ? "" : ", ",
                          static_cast<int>(shown[i].size()), shown[i].data());
        at = std::min(list.size() - 1, at + static_cast<std::size_t>(std::max(n, 0)));
    }
    const int role_len = static_cast<int>(role.size());
    const int wanted_len = static_cast<int>(wanted.size());
    if (matched_only)
        set_failure_detail("%.*s=%.*s: in the names of %u readers: %s", role_len, role.data(),
                           wanted_len, wanted.data(), static_cast<unsigned>(matched.size()),
                           list.data());
    else if (names.empty())
        set_failure_detail("%.*s=%.*s: no reader of that name, nor with it in its name (PC/SC "
                           "lists no reader)",
                           role_len, role.data(), wanted_len, wanted.data());
    else
        set_failure_detail("%.*s=%.*s: no reader of that name, nor with it in its name "
                           "(readers: %s)",
                           role_len, role.data(), wanted_len, wanted.data(), list.data());
}

constexpr std::array<std::string_view, kSlots + 1> kSlotRoles = {"", "1", "2", "3", "4"};

constexpr const char *kRoleHint = "no \"contactless\" or \"PICC\" in a reader's name";

}  // namespace

// The readers with their cards, as "pcsc" alone chooses from them.
struct Survey : ReaderStates {
    std::array<SeenReader, kMaxReaders> seen{};

    std::span<const SeenReader> view() const { return std::span(seen).first(list.count); }

    // A reader whose state cannot be read still takes its place, as empty.
    void take_states()
    {
        for (std::size_t i = 0; i < list.count; ++i) {
            seen[i].name = list.names[i];
            seen[i].atr = state_atr(states[i]);
        }
    }
};

Status survey(SCARDCONTEXT context, Survey &s)
{
    if (const Status st = s.fetch(context); st != 0)
        return st;
    for (std::size_t i = 0; i < s.list.count; ++i) {
        if (current_state(context, s.names[i].data(), s.states[i]) != 0)
            s.states[i] = ReaderState{};
        s.states[i].szReader = s.names[i].data();
    }
    s.take_states();
    clear_failure_detail();  // an unreadable state is no failure of the call
    return 0;
}

PcscReader::~PcscReader()
{
    disconnect(tcl_, SCARD_RESET_CARD);
    for (Card &card : slots_)
        disconnect(card, SCARD_UNPOWER_CARD);
    if (established_)
        SCardReleaseContext(context_);
}

Status PcscReader::open(std::string_view params)
{
    RoleRequest request;
    RoleError why;
    if (!parse_roles(params, request, why)) {
        const auto len = [](std::string_view v) { return static_cast<int>(v.size()); };
        if (why.field.empty())
            set_failure_detail("%.*s", len(why.reason), why.reason.data());
        else if (why.value.empty())
            set_failure_detail("%.*s: %.*s", len(why.field), why.field.data(), len(why.reason),
                               why.reason.data());
        else
            set_failure_detail("%.*s: %.*s: %.*s", len(why.field), why.field.data(),
                               len(why.reason), why.reason.data(), len(why.value),
                               why.value.data());
        return TALVOLINK_E_PARAMETER;
    }
    wait_ms_ = request.wait_ms;
    if (const Status s = establish(context_); s != 0)
        return s;
    established_ = true;
    if (!request.names_any_reader()) {
        // Chosen now when the readers tell, else when a role is first needed.
        Survey s;
        if (const Status st = survey(context_, s); st != 0)
            return st;
        if (roles_can_be_told(s.view()))
            return choose_roles(Need::slot, 0);
        return 0;
    }
    named_ = true;
    roles_chosen_ = true;
    ReaderList list;
    if (const Status s = fetch_readers(context_, list); s != 0)
        return s;
    if (!request.tcl.empty())
        if (const Status s = assign(tcl_, "tcl", list.view(), request.tcl); s != 0)
            return s;
    for (std::size_t slot = 1; slot <= kSlots; ++slot) {
        if (!request.slots[slot].empty())
            if (const Status s =
                    assign(slots_[slot], kSlotRoles[slot], list.view(), request.slots[slot]);
                s != 0)
                return s;
    }
    return 0;
}

Status PcscReader::assign(Card &card, std::string_view role,
                          std::span<const std::string_view> names, std::string_view wanted)
{
    std::size_t index = 0;
    switch (match_reader(names, wanted, index)) {
    case Match::none:
        name_failure(role, wanted, names, false, {});
        return TALVOLINK_E_UNKNOWN_READER;
    case Match::several: {
        std::array<std::string_view, kMaxReaders> matched{};
        std::size_t count = 0;
        for (const std::string_view name : names) {
            std::size_t only = 0;
            if (match_reader(std::span(&name, 1), wanted, only) == Match::one)
                matched[count++] = name;
        }
        name_failure(role, wanted, names, true, std::span(matched).first(count));
        return TALVOLINK_E_AMBIGUOUS_READER;
    }
    case Match::one:
        break;
    }
    copy_name(card.reader, names[index]);
    return 0;
}

// "pcsc" alone: the readers and their cards now, or, for the tcl role, as
// soon as a card tells within the wait. need says what a refusal answers.
Status PcscReader::choose_roles(Need need, uint8_t slot)
{
    Survey s;
    if (const Status st = survey(context_, s); st != 0)
        return st;
    if (!roles_can_be_told(s.view())) {
        if (need == Need::slot) {
            set_failure_detail("%u: the contact slots are chosen once the contactless reader is "
                               "known, and no reader holds a contactless card yet (%s): name "
                               "the readers, pcsc:tcl=NAME;1=NAME",
                               slot, kRoleHint);
            return TALVOLINK_E_BAD_SLOT;
        }
        if (s.list.count == 0) {
            set_failure_detail("tcl: PC/SC lists no reader");
            return TALVOLINK_E_NO_CARD;
        }
        Status listing = 0;
        const LONG rv = await_roles(s, Deadline(wait_ms_), false, listing);
        if (rv == static_cast<LONG>(SCARD_E_TIMEOUT)) {
            set_failure_detail("tcl: no reader is known to be the contactless one: none held a "
                               "contactless card within %u ms (%s): name it, pcsc:tcl=NAME",
                               static_cast<unsigned>(wait_ms_), kRoleHint);
            return TALVOLINK_E_NO_CARD;
        }
        if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
            return failure("SCardGetStatusChange", rv);
    }
    take_roles(s);
    return 0;
}

// Waits until the readers' cards tell the roles: SCARD_S_SUCCESS, or what
// ended the wait (SCARD_E_TIMEOUT: they did not in time). With
// reader_events, a reader that comes or goes is seen too (the readers are
// surveyed again; listing: why that failed), and a wait with no reader
// waits for one.
LONG PcscReader::await_roles(Survey &s, const Deadline &deadline, bool reader_events,
                             Status &listing)
{
    listing = 0;
    DWORD events_state = SCARD_STATE_UNAWARE;
    while (!roles_can_be_told(s.view())) {
        const DWORD left = deadline.left();
        const std::size_t n = s.list.count;
        if (left == 0 || (n == 0 && !reader_events))
            return static_cast<LONG>(SCARD_E_TIMEOUT);
        for (std::size_t i = 0; i < n; ++i)
            s.states[i].dwCurrentState = learnt(s.states[i].dwEventState);
        std::size_t total = n;
        if (reader_events) {
            s.states[n] = ReaderState{};
            s.states[n].szReader = kReaderEvents;
            s.states[n].dwCurrentState = events_state;
            ++total;
        }
        const LONG rv =
            scard_get_status_change(context_, left, s.states.data(), static_cast<DWORD>(total));
        if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
            return rv;
        if (reader_events && (s.states[n].dwEventState & SCARD_STATE_CHANGED) != 0) {
            events_state = learnt(s.states[n].dwEventState);
            listing = survey(context_, s);
            if (listing != 0)
                return static_cast<LONG>(SCARD_F_UNKNOWN_ERROR);
        } else {
            s.take_states();
        }
    }
    return static_cast<LONG>(SCARD_S_SUCCESS);
}

void PcscReader::take_roles(const Survey &s)
{
    const Assignment a = pcsc::assign_automatically(s.view());
    if (a.tcl)
        tcl_.reader = s.names[*a.tcl];
    for (std::size_t i = 1; i <= kSlots; ++i)
        if (a.slots[i])
            slots_[i].reader = s.names[*a.slots[i]];
    roles_chosen_ = true;
}

// The tcl role's reader, chosen first when it is not yet.
Status PcscReader::tcl_reader()
{
    if (!roles_chosen_)
        if (const Status s = choose_roles(Need::tcl, 0); s != 0)
            return s;
    if (tcl_.assigned())
        return 0;
    if (named_)
        set_failure_detail("tcl: no reader named for it: pcsc:tcl=NAME");
    else
        set_failure_detail("tcl: no reader holds a contactless card (%s): name it, pcsc:tcl=NAME",
                           kRoleHint);
    return TALVOLINK_E_NOT_SUPPORTED;
}

// Reader set-up and field: a PC/SC reader does them by itself. Setting the
// reader back and switching its field off end a card's activation, as on any
// reader: the card connected is released with a reset.
Status PcscReader::set_config(Config mode)
{
    if (mode == Config::reset)
        release_tcl();
    return 0;
}

Status PcscReader::write_rc_register(uint8_t /*reg*/, uint8_t /*value*/)
{
    return 0;
}

Status PcscReader::control_rf(uint8_t on)
{
    if (on == 0)
        release_tcl();
    return 0;
}

// Cards.

Status PcscReader::connect(Card &card)
{
    DWORD protocol = 0;
    const LONG rv = scard_connect(context_, card.reader.data(), SCARD_SHARE_SHARED, kProtocols,
                                  &card.handle, &protocol);
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return failure("SCardConnect", rv);
    card.protocol = protocol;
    card.connected = true;
    return 0;
}

Status PcscReader::disconnect(Card &card, DWORD disposition)
{
    if (!card.connected)
        return 0;
    card.connected = false;
    return failure("SCardDisconnect", SCardDisconnect(card.handle, disposition));
}

// A deselect: the card's activation, and whatever it had open, ends.
void PcscReader::release_tcl()
{
    disconnect(tcl_, SCARD_RESET_CARD);
    clear_failure_detail();
}

Status PcscReader::card_atr(const Card &card, std::span<uint8_t> atr, std::size_t &len)
{
    std::array<char, kStatusNameSize> name{};
    auto name_len = static_cast<DWORD>(name.size());
    DWORD state = 0;
    DWORD protocol = 0;
    std::array<BYTE, TALVOLINK_ATR_SIZE> bytes{};
    auto atr_len = static_cast<DWORD>(bytes.size());
    const LONG rv = scard_status(card.handle, name.data(), &name_len, &state, &protocol,
                                 bytes.data(), &atr_len);
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return failure("SCardStatus", rv);
    len = std::min<std::size_t>(atr_len, bytes.size());
    if (len > atr.size())
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    std::copy_n(bytes.begin(), len, atr.begin());
    return 0;
}

Status PcscReader::transmit(const Card &card, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                            uint16_t &received)
{
    const SCARD_IO_REQUEST *pci = card.protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    // PC/SC is told the caller's capacity, up to a short APDU's answer.
    const auto room = static_cast<DWORD>(std::min(ans.size(), kMaxApduAnswer));
    DWORD len = room;
    const LONG rv = SCardTransmit(card.handle, pci, cmd.data(), static_cast<DWORD>(cmd.size()),
                                  nullptr, ans.data(), &len);
    if (rv == static_cast<LONG>(SCARD_E_NOT_TRANSACTED) && card_left(card))
        return TALVOLINK_E_CARD_GONE;
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return failure("SCardTransmit", rv);
    // An answer cut off before its status word (the card's link dropped) is
    // no answer.
    if (len < kStatusWordSize) {
        if (card_left(card))
            return TALVOLINK_E_CARD_GONE;
        set_failure_detail("SCardTransmit: an answer of %u byte%s, cut off before its status word",
                           static_cast<unsigned>(len), len == 1 ? "" : "s");
        return TALVOLINK_E_MUTE;
    }
    if (len > room)
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    received = static_cast<uint16_t>(len);
    return 0;
}

// A card that leaves during an exchange fails it as "not transacted" (or cut
// off) until the reader has told PC/SC; its state tells, now or shortly.
bool PcscReader::card_left(const Card &card)
{
    ReaderState state{};
    if (current_state(context_, card.reader.data(), state) != 0) {
        clear_failure_detail();
        return false;
    }
    if ((state.dwEventState & SCARD_STATE_EMPTY) != 0)
        return true;
    state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    const LONG rv = scard_get_status_change(context_, kRemovalNoticeMs, &state, 1);
    return rv == static_cast<LONG>(SCARD_S_SUCCESS) &&
           (state.dwEventState & SCARD_STATE_EMPTY) != 0;
}

// T=CL: the reader selects and activates the card itself; connecting to it
// is the selection, disconnecting with a reset the release (a deselect ends
// the card's activation: what it had open is lost, as on any reader).

Status PcscReader::b_select_any(uint8_t /*afi: the reader chooses the card*/, TypeBId id)
{
    if (const Status s = tcl_reader(); s != 0)
        return s;
    release_tcl();
    std::array<uint8_t, TALVOLINK_ATR_SIZE> atr{};
    std::size_t atr_len = 0;
    if (const Status s = select_tcl_card(atr, atr_len); s != 0)
        return s;
    const std::span<const uint8_t> historical = historical_bytes(std::span(atr).first(atr_len));

    std::ranges::fill(id, 0);
    id[0] = kAtqb;
    std::array<uint8_t, 16> uid{};
    uint16_t uid_len = 0;
    if (const auto serial = revision1_serial(std::span(atr).first(atr_len))) {
        // A revision 1 card, which speaks B-prime to the reader: no ATQB; its
        // serial number, from its ATR, stands as the PUPI.
        id[0] = kNoAtqb;
        std::ranges::copy(*serial, id.begin() + kPupiOffset);
    } else if (transmit(tcl_, kGetUid, uid, uid_len) == 0 && uid_len > 2 &&
               uid[uid_len - 2] == 0x90 && uid[uid_len - 1] == 0x00) {
        std::copy_n(uid.begin(), std::min<std::size_t>(uid_len - 2, kPupiSize),
                    id.begin() + kPupiOffset);
    } else {
        clear_failure_detail();  // a reader without the UID request: the ATR stands in
        std::copy_n(historical.begin(), std::min(historical.size(), kPupiSize),
                    id.begin() + kPupiOffset);
    }
    std::copy_n(historical.begin(), std::min(historical.size(), id.size() - kHistoricalOffset),
                id.begin() + kHistoricalOffset);
    return 0;
}

// The card in the tcl reader connected, and its ATR. Right after a wait for
// a card the card it found is connected at once (connect_waited); else, or
// when that card is no longer the one there, as a selection on its own
// does: a wait for a card (wait=MS), the connection, its ATR from PC/SC.
Status PcscReader::select_tcl_card(std::span<uint8_t> atr, std::size_t &len)
{
    if (const std::optional<ReaderState> waited = std::exchange(tcl_.waited, std::nullopt))
        if (connect_waited(*waited, atr, len))
            return 0;
    if (const Status s =
            wait_for_card_in(context_, tcl_.reader.data(), true, Deadline(wait_ms_), tcl_.seen);
        s != 0)
        return s == TALVOLINK_E_TIMEOUT ? Status{TALVOLINK_E_NO_CARD} : s;
    if (const Status s = connect(tcl_); s != 0)
        return s;
    if (const Status s = card_atr(tcl_, atr, len); s != 0) {
        disconnect(tcl_, SCARD_LEAVE_CARD);
        return s;
    }
    return 0;
}

// Connects to the card a wait found, without asking first whether a card is
// there. The reader's state once connected tells which card that is: the
// wait's card while its event count is the wait's (no card came or went in
// between), and then the state's ATR is that card's. false, and nothing
// connected, when the connection fails or another card may be the one
// connected.
bool PcscReader::connect_waited(const ReaderState &waited, std::span<uint8_t> atr, std::size_t &len)
{
    ReaderState now{};
    const bool same = connect(tcl_) == 0 && current_state(context_, tcl_.reader.data(), now) == 0 &&
                      (now.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                      event_count(now.dwEventState) == event_count(waited.dwEventState) &&
                      state_atr(now).size() <= atr.size();
    if (!same) {
        disconnect(tcl_, SCARD_LEAVE_CARD);
        clear_failure_detail();
        return false;
    }
    const std::span<const uint8_t> bytes = state_atr(now);
    std::ranges::copy(bytes, atr.begin());
    len = bytes.size();
    tcl_.seen = event_count(now.dwEventState);
    return true;
}

// Until the roles are chosen no card is connected: the statuses of a reader
// with nothing activated. 0 when the tcl reader's card is connected; else
// why there is no tcl reader, or `none`.
Status PcscReader::tcl_connected(Status none)
{
    if (roles_chosen_ && !tcl_.assigned())
        return tcl_reader();
    return tcl_.connected ? Status{0} : none;
}

Status PcscReader::tclb_attrib(ConstTypeBId /*id*/, uint8_t /*cid*/)
{
    return tcl_connected(TALVOLINK_E_MUTE);
}

Status PcscReader::tclb_halt(ConstTypeBId /*id*/)
{
    if (const Status s = tcl_connected(TALVOLINK_E_MUTE); s != 0)
        return s;
    return disconnect(tcl_, SCARD_RESET_CARD);
}

Status PcscReader::tcl_exchange(uint8_t /*cid*/, std::span<const uint8_t> cmd,
                                std::span<uint8_t> ans, uint16_t &received)
{
    if (const Status s = tcl_connected(TALVOLINK_E_NOT_ACTIVATED); s != 0)
        return s;
    return transmit(tcl_, cmd, ans, received);
}

Status PcscReader::tcl_deselect(uint8_t /*cid*/)
{
    if (const Status s = tcl_connected(TALVOLINK_E_NOT_ACTIVATED); s != 0)
        return s;
    return disconnect(tcl_, SCARD_RESET_CARD);
}

// Contact slots.

// The slot's card; before the roles are chosen, null (nothing is powered).
Status PcscReader::slot_card(uint8_t slot, Card *&card)
{
    card = nullptr;
    if (slot < 1 || slot > kSlots) {
        set_failure_detail("%u: no such slot (1 to %u)", slot, static_cast<unsigned>(kSlots));
        return TALVOLINK_E_BAD_SLOT;
    }
    if (!roles_chosen_)
        return 0;
    if (!slots_[slot].assigned()) {
        set_failure_detail("%u: no reader for this slot", slot);
        return TALVOLINK_E_BAD_SLOT;
    }
    card = &slots_[slot];
    return 0;
}

Status PcscReader::card_power_up(uint8_t slot, std::span<uint8_t> atr, uint16_t &received)
{
    Card *card = nullptr;
    if (slot >= 1 && slot <= kSlots && !roles_chosen_)
        if (const Status s = choose_roles(Need::slot, slot); s != 0)
            return s;
    if (const Status s = slot_card(slot, card); s != 0)
        return s;
    if (card->connected) {
        DWORD protocol = 0;
        const LONG rv = SCardReconnect(card->handle, SCARD_SHARE_SHARED, kProtocols,
                                       SCARD_RESET_CARD, &protocol);
        if (rv == static_cast<LONG>(SCARD_S_SUCCESS)) {
            card->protocol = protocol;
        } else {
            // A card that left and came back, or was reset elsewhere: a new connection.
            disconnect(*card, SCARD_LEAVE_CARD);
            clear_failure_detail();
        }
    }
    // The card there before the connection is the one the caller sees: one
    // that comes between the two is taken as a new card, never missed.
    ReaderState before{};
    const bool known = current_state(context_, card->reader.data(), before) == 0;
    clear_failure_detail();
    if (!card->connected)
        if (const Status s = connect(*card); s != 0)
            return s;
    if (known && (before.dwEventState & SCARD_STATE_PRESENT) != 0)
        card->seen = event_count(before.dwEventState);
    std::size_t len = 0;
    if (const Status s = card_atr(*card, atr, len); s != 0) {
        disconnect(*card, SCARD_UNPOWER_CARD);
        return s;
    }
    received = static_cast<uint16_t>(len);
    return 0;
}

Status PcscReader::card_exchange(uint8_t slot, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                                 uint16_t &received)
{
    Card *card = nullptr;
    if (const Status s = slot_card(slot, card); s != 0)
        return s;
    if (card == nullptr || !card->connected)
        return TALVOLINK_E_NOT_ACTIVATED;
    return transmit(*card, cmd, ans, received);
}

Status PcscReader::card_power_down(uint8_t slot)
{
    Card *card = nullptr;
    if (const Status s = slot_card(slot, card); s != 0)
        return s;
    return card == nullptr ? Status{0} : disconnect(*card, SCARD_UNPOWER_CARD);
}

// Presence.

Status PcscReader::wait_for_card(uint8_t role, bool present, uint32_t timeout_ms)
{
    const Deadline deadline(timeout_ms);
    const CancelTarget target(context_);
    Card *card = nullptr;
    if (role == TALVOLINK_ROLE_TCL) {
        if (!roles_chosen_)
            if (const Status s = await_tcl(present, deadline); s != 0)
                return s;
        if (roles_chosen_ && !tcl_.assigned())
            return tcl_reader();
        if (!roles_chosen_)
            return 0;  // no contactless card on any reader, as asked
        card = &tcl_;
    } else {
        if (role <= kSlots && !roles_chosen_)
            if (const Status s = choose_roles(Need::slot, role); s != 0)
                return s;
        Card *slot = nullptr;
        if (const Status s = slot_card(role, slot); s != 0)
            return s;
        card = slot;
    }
    ReaderState last{};
    const Status s =
        wait_for_card_in(context_, card->reader.data(), present, deadline, card->seen, &last);
    card->waited.reset();
    if (s == 0 && present && card == &tcl_)
        card->waited = last;
    return s;
}

// "pcsc" alone before the roles are chosen: a reader's card that tells
// them now chooses them. Else no reader holds a contactless card: a wait
// for none is over (0, the roles still unchosen), and a wait for one
// watches every reader (and readers that come) until one does.
Status PcscReader::await_tcl(bool present, const Deadline &deadline)
{
    Survey s;
    if (const Status st = survey(context_, s); st != 0)
        return st;
    if (!roles_can_be_told(s.view()) && !present)
        return 0;
    Status listing = 0;
    const LONG rv = await_roles(s, deadline, true, listing);
    if (listing != 0)
        return listing;
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return wait_failure(context_, rv);
    take_roles(s);
    return 0;
}

}  // namespace talvolink::pcsc
