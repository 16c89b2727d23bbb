#include "backends/pcsc/pcsc_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "atr.h"
#include "backends/pcsc/pcsc_errors.h"

namespace talvolink::pcsc {
namespace {

constexpr uint8_t kConfigReset = 1;
constexpr uint8_t kConfigTypeB = 2;
constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// GET DATA of the card's UID, answered by the reader itself (PC/SC part 3).
constexpr std::array<uint8_t, 5> kGetUid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
constexpr std::size_t kPupiOffset = 1;
constexpr std::size_t kPupiSize = 4;
constexpr std::size_t kHistoricalOffset = 5;
constexpr uint8_t kAtqb = 0x50;

// How long a failed exchange waits for PC/SC to notice a card that left
// (pcsc-lite polls readers without events every 400 ms).
constexpr DWORD kRemovalNoticeMs = 1000;

constexpr std::size_t kMaxReaders = 32;
constexpr std::size_t kReaderListSize = kMaxReaders * TALVOLINK_READER_NAME_SIZE;
// SCardStatus's reader name goes here, unused.
constexpr std::size_t kStatusNameSize = 512;

// The readers PC/SC lists, in its order.
struct ReaderList {
    std::array<char, kReaderListSize> text{};
    std::array<std::string_view, kMaxReaders> names{};
    std::size_t count = 0;
    std::size_t seen = 0;  // every reader listed, also those past kMaxReaders

    std::span<const std::string_view> view() const { return {names.data(), count}; }
};

Status fetch_readers(SCARDCONTEXT context, ReaderList &list)
{
    auto len = static_cast<DWORD>(list.text.size());
    const LONG rv = scard_list_readers(context, list.text.data(), &len);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
        return 0;
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return to_status(rv);
    // A multi-string: names ended by NUL, the list by an empty name.
    const std::string_view text(list.text.data(), std::min<std::size_t>(len, list.text.size()));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        if (end == at)
            break;
        if (list.count < list.names.size())
            list.names[list.count++] = text.substr(at, end - at);
        ++list.seen;
        at = end + 1;
    }
    return 0;
}

// The reader's state now: whether it holds a card, and the card's ATR.
Status current_state(SCARDCONTEXT context, const char *reader, ReaderState &state)
{
    state = ReaderState{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = scard_get_status_change(context, 0, &state, 1);
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return to_status(rv);
    if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0)
        return TALVOLINK_E_READER_GONE;
    return 0;
}

std::span<const uint8_t> state_atr(const ReaderState &state)
{
    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0)
        return {};
    return std::span<const uint8_t>(state.rgbAtr, std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr));
}

Status establish(SCARDCONTEXT &context)
{
    return to_status(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
}

template <std::size_t N>
void copy_name(std::array<char, N> &to, std::string_view name)
{
    const std::size_t len = std::min(name.size(), N - 1);
    std::copy_n(name.data(), len, to.begin());
    to[len] = '\0';
}

}  // namespace

PcscReader::~PcscReader()
{
    disconnect(tcl_, SCARD_LEAVE_CARD);
    for (Card &card : slots_)
        disconnect(card, SCARD_UNPOWER_CARD);
    if (established_)
        SCardReleaseContext(context_);
}

Status PcscReader::open(std::string_view params)
{
    RoleRequest request;
    if (!parse_roles(params, request))
        return TALVOLINK_E_PARAMETER;
    wait_ms_ = request.wait_ms;
    if (const Status s = establish(context_); s != 0)
        return s;
    established_ = true;
    ReaderList list;
    if (const Status s = fetch_readers(context_, list); s != 0)
        return s;
    if (!request.names_any_reader())
        return assign_automatically(list.view());
    if (!request.tcl.empty())
        if (const Status s = assign(tcl_, list.view(), request.tcl); s != 0)
            return s;
    for (std::size_t slot = 1; slot <= kSlots; ++slot)
        if (!request.slots[slot].empty())
            if (const Status s = assign(slots_[slot], list.view(), request.slots[slot]); s != 0)
                return s;
    return 0;
}

Status PcscReader::assign(Card &card, std::span<const std::string_view> names,
                          std::string_view wanted)
{
    std::size_t index = 0;
    switch (match_reader(names, wanted, index)) {
    case Match::none:
        return TALVOLINK_E_UNKNOWN_READER;
    case Match::several:
        return TALVOLINK_E_AMBIGUOUS_READER;
    case Match::one:
        break;
    }
    copy_name(card.reader, names[index]);
    return 0;
}

Status PcscReader::assign_automatically(std::span<const std::string_view> names)
{
    std::array<ReaderState, kMaxReaders> states{};
    std::array<SeenReader, kMaxReaders> seen{};
    std::array<std::array<char, TALVOLINK_READER_NAME_SIZE>, kMaxReaders> cut{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        copy_name(cut[i], names[i]);
        seen[i].name = names[i];
        // A reader whose state cannot be read still takes its place, as empty.
        if (current_state(context_, cut[i].data(), states[i]) == 0)
            seen[i].atr = state_atr(states[i]);
    }
    const Assignment a = pcsc::assign_automatically(std::span(seen).first(names.size()));
    if (a.tcl)
        tcl_.reader = cut[*a.tcl];
    for (std::size_t slot = 1; slot <= kSlots; ++slot)
        if (a.slots[slot])
            slots_[slot].reader = cut[*a.slots[slot]];
    return 0;
}

// Reader set-up and field: a PC/SC reader does them by itself.

Status PcscReader::set_config(uint8_t mode)
{
    return mode == kConfigReset || mode == kConfigTypeB ? Status{0}
                                                        : Status{TALVOLINK_E_NOT_SUPPORTED};
}

Status PcscReader::write_rc_register(uint8_t /*reg*/, uint8_t /*value*/) { return 0; }

Status PcscReader::control_rf(uint8_t /*on*/) { return 0; }

// Cards.

Status PcscReader::connect(Card &card)
{
    DWORD protocol = 0;
    const LONG rv = scard_connect(context_, card.reader.data(), SCARD_SHARE_SHARED, kProtocols,
                                  &card.handle, &protocol);
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return to_status(rv);
    card.protocol = protocol;
    card.connected = true;
    return 0;
}

Status PcscReader::disconnect(Card &card, DWORD disposition)
{
    if (!card.connected)
        return 0;
    card.connected = false;
    return to_status(SCardDisconnect(card.handle, disposition));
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
        return to_status(rv);
    len = std::min<std::size_t>(atr_len, bytes.size());
    if (len > atr.size())
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    std::copy_n(bytes.begin(), len, atr.begin());
    return 0;
}

Status PcscReader::transmit(const Card &card, std::span<const uint8_t> cmd,
                            std::span<uint8_t> ans, uint16_t &received)
{
    const SCARD_IO_REQUEST *pci = card.protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    // The answer comes to rx_, so that a failure leaves the caller's buffer
    // untouched; PC/SC is told the caller's capacity.
    auto len = static_cast<DWORD>(std::min(ans.size(), rx_.size()));
    const LONG rv = SCardTransmit(card.handle, pci, cmd.data(), static_cast<DWORD>(cmd.size()),
                                  nullptr, rx_.data(), &len);
    if (rv == static_cast<LONG>(SCARD_E_NOT_TRANSACTED) && card_left(card))
        return TALVOLINK_E_CARD_GONE;
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return to_status(rv);
    if (len > ans.size() || len > rx_.size())
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    std::copy_n(rx_.begin(), len, ans.begin());
    received = static_cast<uint16_t>(len);
    return 0;
}

// A card that leaves during an exchange fails it as "not transacted" until
// PC/SC has polled the reader and noticed; its state tells within a poll.
bool PcscReader::card_left(const Card &card)
{
    ReaderState state{};
    if (current_state(context_, card.reader.data(), state) != 0)
        return false;
    if ((state.dwEventState & SCARD_STATE_EMPTY) != 0)
        return true;
    state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    const LONG rv = scard_get_status_change(context_, kRemovalNoticeMs, &state, 1);
    return rv == static_cast<LONG>(SCARD_S_SUCCESS) && (state.dwEventState & SCARD_STATE_EMPTY) != 0;
}

// T=CL: the reader selects and activates the card itself; connecting to it
// is the selection, disconnecting (leaving the card) the release.

Status PcscReader::wait_for_card()
{
    ReaderState state{};
    if (const Status s = current_state(context_, tcl_.reader.data(), state); s != 0)
        return s;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms_);
    while ((state.dwEventState & SCARD_STATE_PRESENT) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return TALVOLINK_E_NO_CARD;
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        const LONG rv = scard_get_status_change(context_, static_cast<DWORD>(left), &state, 1);
        if (rv == static_cast<LONG>(SCARD_E_TIMEOUT))
            return TALVOLINK_E_NO_CARD;
        if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
            return to_status(rv);
        if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0)
            return TALVOLINK_E_READER_GONE;
    }
    return 0;
}

Status PcscReader::b_select_any(uint8_t /*afi: the reader chooses the card*/, TypeBId id)
{
    if (!tcl_.assigned())
        return TALVOLINK_E_NOT_SUPPORTED;
    disconnect(tcl_, SCARD_LEAVE_CARD);
    if (const Status s = wait_for_card(); s != 0)
        return s;
    if (const Status s = connect(tcl_); s != 0)
        return s;

    std::array<uint8_t, TALVOLINK_ATR_SIZE> atr{};
    std::size_t atr_len = 0;
    if (const Status s = card_atr(tcl_, atr, atr_len); s != 0) {
        disconnect(tcl_, SCARD_LEAVE_CARD);
        return s;
    }
    const std::span<const uint8_t> historical = historical_bytes(std::span(atr).first(atr_len));

    std::array<uint8_t, kTypeBIdSize> record{};
    record[0] = kAtqb;
    std::array<uint8_t, 16> uid{};
    uint16_t uid_len = 0;
    if (transmit(tcl_, kGetUid, uid, uid_len) == 0 && uid_len > 2 && uid[uid_len - 2] == 0x90 &&
        uid[uid_len - 1] == 0x00)
        std::copy_n(uid.begin(), std::min<std::size_t>(uid_len - 2, kPupiSize),
                    record.begin() + kPupiOffset);
    else
        std::copy_n(historical.begin(), std::min(historical.size(), kPupiSize),
                    record.begin() + kPupiOffset);
    std::copy_n(historical.begin(), std::min(historical.size(), record.size() - kHistoricalOffset),
                record.begin() + kHistoricalOffset);
    std::ranges::copy(record, id.begin());
    return 0;
}

Status PcscReader::tclb_attrib(ConstTypeBId /*id*/, uint8_t /*cid*/)
{
    if (!tcl_.assigned())
        return TALVOLINK_E_NOT_SUPPORTED;
    return tcl_.connected ? Status{0} : Status{TALVOLINK_E_MUTE};
}

Status PcscReader::tclb_halt(ConstTypeBId /*id*/)
{
    if (!tcl_.assigned())
        return TALVOLINK_E_NOT_SUPPORTED;
    if (!tcl_.connected)
        return TALVOLINK_E_MUTE;
    return disconnect(tcl_, SCARD_LEAVE_CARD);
}

Status PcscReader::tcl_exchange(uint8_t /*cid*/, std::span<const uint8_t> cmd,
                                std::span<uint8_t> ans, uint16_t &received)
{
    if (!tcl_.assigned())
        return TALVOLINK_E_NOT_SUPPORTED;
    if (!tcl_.connected)
        return TALVOLINK_E_NOT_ACTIVATED;
    return transmit(tcl_, cmd, ans, received);
}

Status PcscReader::tcl_deselect(uint8_t /*cid*/)
{
    if (!tcl_.assigned())
        return TALVOLINK_E_NOT_SUPPORTED;
    if (!tcl_.connected)
        return TALVOLINK_E_NOT_ACTIVATED;
    return disconnect(tcl_, SCARD_LEAVE_CARD);
}

// Contact slots.

PcscReader::Card *PcscReader::slot_card(uint8_t slot)
{
    if (slot < 1 || slot > kSlots || !slots_[slot].assigned())
        return nullptr;
    return &slots_[slot];
}

Status PcscReader::card_power_up(uint8_t slot, std::span<uint8_t> atr, uint16_t &received)
{
    Card *card = slot_card(slot);
    if (card == nullptr)
        return TALVOLINK_E_BAD_SLOT;
    if (card->connected) {
        DWORD protocol = 0;
        const LONG rv =
            SCardReconnect(card->handle, SCARD_SHARE_SHARED, kProtocols, SCARD_RESET_CARD, &protocol);
        if (rv != static_cast<LONG>(SCARD_S_SUCCESS)) {
            disconnect(*card, SCARD_LEAVE_CARD);
            return to_status(rv);
        }
        card->protocol = protocol;
    } else if (const Status s = connect(*card); s != 0) {
        return s;
    }
    std::size_t len = 0;
    if (const Status s = card_atr(*card, atr, len); s != 0) {
        disconnect(*card, SCARD_UNPOWER_CARD);
        return s;
    }
    received = static_cast<uint16_t>(len);
    return 0;
}

Status PcscReader::card_exchange(uint8_t slot, std::span<const uint8_t> cmd,
                                 std::span<uint8_t> ans, uint16_t &received)
{
    Card *card = slot_card(slot);
    if (card == nullptr)
        return TALVOLINK_E_BAD_SLOT;
    if (!card->connected)
        return TALVOLINK_E_NOT_ACTIVATED;
    return transmit(*card, cmd, ans, received);
}

Status PcscReader::card_power_down(uint8_t slot)
{
    Card *card = slot_card(slot);
    if (card == nullptr)
        return TALVOLINK_E_BAD_SLOT;
    return disconnect(*card, SCARD_UNPOWER_CARD);
}

// Listing.

Status list_readers(std::span<talvolink_reader_info> out, uint16_t &count)
{
    SCARDCONTEXT context{};
    if (const Status s = establish(context); s != 0)
        return s;
    ReaderList list;
    Status status = fetch_readers(context, list);
    if (status == 0 && list.seen > out.size())
        status = TALVOLINK_E_BUFFER_TOO_SMALL;
    if (status == 0) {
        for (std::size_t i = 0; i < list.count; ++i) {
            talvolink_reader_info &info = out[i];
            info = talvolink_reader_info{};
            std::array<char, TALVOLINK_READER_NAME_SIZE> name{};
            copy_name(name, list.names[i]);
            std::ranges::copy(name, info.name);
            ReaderState state{};
            if (current_state(context, name.data(), state) != 0)
                continue;
            info.card_present = (state.dwEventState & SCARD_STATE_PRESENT) != 0 ? 1 : 0;
            const std::span<const uint8_t> atr = state_atr(state);
            info.atr_len = static_cast<uint8_t>(std::min(atr.size(), sizeof info.atr));
            std::copy_n(atr.begin(), info.atr_len, info.atr);
        }
    }
    const std::size_t reported = status == 0 ? list.count : list.seen;
    count = static_cast<uint16_t>(std::min<std::size_t>(reported, UINT16_MAX));
    SCardReleaseContext(context);
    return status;
}

}  // namespace talvolink::pcsc
