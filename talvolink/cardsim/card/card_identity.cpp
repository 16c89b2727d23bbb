// The virtual card's identity: its answer to reset, SELECT (application, master
// file, files), the file control parameters and GET DATA.
#include <algorithm>

#include "cardsim/card/virtual_card.h"

namespace talvolink::sim {
namespace {

// Revisions 2/3: TS 3B, T0 88 (TD1 follows, 8 historical bytes), TD1 01
// (T=1), the historical bytes "TVSIMCRD", TCK.
constexpr std::array<uint8_t, 12> kAtr = with_check_byte(
    std::array<uint8_t, 12>{0x3B, 0x88, 0x01, 'T', 'V', 'S', 'I', 'M', 'C', 'R', 'D', 0x00});
// Revision 1: TS 3B, T0 8F (TD1, 15 historical bytes), TD1 80 (TD2, T=0),
// TD2 01 (T=1), historical bytes 80 5A <startup bytes 1-6> <serial's last 4
// bytes> 82 90 00, TCK.
constexpr std::array<uint8_t, 6> kAtrR1Head = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x5A};
constexpr std::array<uint8_t, 3> kAtrR1Tail = {0x82, 0x90, 0x00};

constexpr std::array<uint8_t, 2> kMasterFile = {0x3F, 0x00};
// The master file's FCI: 6F{83 02 3F 00}.
constexpr std::array<uint8_t, 6> kMasterFileFci = {0x6F, 0x04, 0x83, 0x02, 0x3F, 0x00};
constexpr uint16_t kMasterFileLid = 0x3F00;
constexpr uint16_t kApplicationLid = 0x2000;
constexpr std::size_t kMinAid = 5;

// SELECT P1 values.
constexpr uint8_t kSelectByName = 0x04;
constexpr uint8_t kSelectMasterFile = 0x00;
constexpr uint8_t kSelectEf = 0x02;      // by LID (rev 2), first/next EF with 0000
constexpr uint8_t kSelectLegacy = 0x08;  // by LID (rev 1, rev 2)
constexpr uint8_t kSelectDf = 0x09;      // by LID (rev 3), current DF with 0000
constexpr uint8_t kSelectNext = 0x02;    // P2 with P1 02 and 0000

// File control parameters: 85 17, then these 23 bytes.
constexpr std::size_t kFcpSize = 23;
using Fcp = std::array<uint8_t, kFcpSize>;

// Access condition bytes: 00 always, 10 session, 20 the PIN presented, 1F
// never or not applicable.
constexpr uint8_t kAcAlways = 0x00;
constexpr uint8_t kAcSession = 0x10;
constexpr uint8_t kAcPin = 0x20;
constexpr uint8_t kAcNever = 0x1F;

void put_access(Fcp &fcp, std::size_t group, const Access *rule)
{
    if (rule == nullptr) {
        fcp[5 + group] = kAcNever;
        fcp[9 + group] = 0x00;
        return;
    }
    switch (rule->mode) {
    case Access::Mode::always:
        fcp[5 + group] = kAcAlways;
        break;
    case Access::Mode::session:
        fcp[5 + group] = kAcSession;
        fcp[9 + group] = rule->keys;
        break;
    case Access::Mode::never:
        fcp[5 + group] = kAcNever;
        break;
    case Access::Mode::pin:
        fcp[5 + group] = kAcPin;
        break;
    }
}

void put_lid(Fcp &fcp, Revision revision, uint16_t lid)
{
    const std::size_t at = revision == Revision::r3 ? 21 : 20;
    fcp[at] = static_cast<uint8_t>(lid >> 8);
    fcp[at + 1] = static_cast<uint8_t>(lid);
}

bool is_counter(FileType type)
{
    return type == FileType::counters || type == FileType::simulated_counter;
}

}  // namespace

void VirtualCard::build_atr()
{
    if (image_.revision != Revision::r1) {
        std::ranges::copy(kAtr, atr_.begin());
        atr_size_ = kAtr.size();
        return;
    }
    auto at = std::ranges::copy(kAtrR1Head, atr_.begin()).out;
    at = std::copy_n(image_.startup.begin() + 1, 6, at);
    at = std::copy_n(image_.serial.begin() + 4, 4, at);
    at = std::ranges::copy(kAtrR1Tail, at).out;
    uint8_t tck = 0;
    for (auto it = atr_.begin() + 1; it != at; ++it)
        tck ^= *it;
    *at++ = tck;
    atr_size_ = static_cast<std::size_t>(at - atr_.begin());
}

void VirtualCard::select(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(true)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 == kSelectByName) {
        select_application(c, out);
        return;
    }
    if (c.p1 == kSelectMasterFile) {
        if (c.p2 != 0x00) {
            out.only(Sw::wrong_parameters);
        } else if (c.p3 != kMasterFile.size()) {
            out.only(Sw::wrong_length);
        } else if (!std::ranges::equal(c.data(), kMasterFile)) {
            out.only(Sw::file_not_found);
        } else {
            current_ = Current::mf;
            out.append(kMasterFileFci);
            out.status(Sw::ok);
        }
        return;
    }
    select_file(c, out);
}

void VirtualCard::select_application(const Command &c, Answer &out)
{
    constexpr uint8_t kFirst = 0x00;
    constexpr uint8_t kNext = 0x02;
    if (c.p2 != kFirst && c.p2 != kNext) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const std::span<const uint8_t> name = c.data();
    const std::span<const uint8_t> aid = image_.aid_bytes();
    // Revision 1 cards have no application selectable by name; the card has
    // one application, so there is no next one.
    if (image_.revision == Revision::r1 || c.p2 == kNext || name.size() < kMinAid ||
        name.size() > aid.size() || !std::ranges::equal(name, aid.first(name.size()))) {
        out.only(Sw::file_not_found);
        return;
    }
    current_ = Current::df;
    pin_presented_ = false;
    fci(out);
    out.status(data().invalidated ? Sw::invalidated : Sw::ok);
}

// 6F{84 AID, A5{BF0C{C7 serial, 53 startup information}}}
void VirtualCard::fci(Answer &out) const
{
    const std::span<const uint8_t> aid = image_.aid_bytes();
    const auto discretionary =
        static_cast<uint8_t>(2 + image_.serial.size() + 2 + image_.startup.size());
    const auto proprietary = static_cast<uint8_t>(3 + discretionary);
    const auto whole = static_cast<uint8_t>(2 + aid.size() + 2 + proprietary);
    const std::array<uint8_t, 4> head = {0x6F, whole, 0x84, static_cast<uint8_t>(aid.size())};
    const std::array<uint8_t, 5> proprietary_head = {0xA5, proprietary, 0xBF, 0x0C, discretionary};
    const std::array<uint8_t, 2> serial_head = {0xC7, static_cast<uint8_t>(image_.serial.size())};
    const std::array<uint8_t, 2> startup_head = {0x53, static_cast<uint8_t>(image_.startup.size())};
    out.append(head);
    out.append(aid);
    out.append(proprietary_head);
    out.append(serial_head);
    out.append(image_.serial);
    out.append(startup_head);
    out.append(image_.startup);
}

void VirtualCard::select_file(const Command &c, Answer &out)
{
    if (c.p3 != 2) {
        out.only(Sw::wrong_length);
        return;
    }
    const auto lid = static_cast<uint16_t>(c.data()[0] << 8 | c.data()[1]);
    const auto files = image_.file_defs();
    if (lid == 0 && c.p1 == kSelectEf) {
        if (c.p2 != 0x00 && c.p2 != kSelectNext) {
            out.only(Sw::wrong_parameters);
            return;
        }
        const std::size_t next =
            c.p2 == kSelectNext && current_ == Current::ef ? current_ef_ + 1u : 0u;
        if (next >= files.size()) {
            out.only(Sw::file_not_found);
            return;
        }
        current_ = Current::ef;
        current_ef_ = static_cast<uint8_t>(next);
    } else if (lid == 0 && c.p1 == kSelectDf) {
        if (c.p2 != 0x00) {
            out.only(Sw::wrong_parameters);
            return;
        }
        current_ = Current::df;
    } else {
        const Revision r = image_.revision;
        const bool by_lid = (r == Revision::r1 && c.p1 == kSelectLegacy) ||
                            (r == Revision::r2 && (c.p1 == kSelectEf || c.p1 == kSelectLegacy)) ||
                            (r == Revision::r3 && c.p1 == kSelectDf);
        if (!by_lid || c.p2 != 0x00) {
            out.only(Sw::wrong_parameters);
            return;
        }
        if (lid == kMasterFileLid) {
            current_ = Current::mf;
        } else if (lid == kApplicationLid) {
            current_ = Current::df;
        } else if (const FileDef *file = image_.find_lid(lid); file != nullptr) {
            current_ = Current::ef;
            current_ef_ = static_cast<uint8_t>(file - files.data());
        } else {
            out.only(Sw::file_not_found);
            return;
        }
    }
    fcp(out);
    out.status(Sw::ok);
}

// 85 17, then: SFI, file type (01 MF, 02 DF, 04 EF), EF type, record size and
// number of records (binary: the size), 4 access condition groups and their
// key bytes, DF status, the KVCs and KIFs of key indexes 1-3 (DF), the LID.
void VirtualCard::fcp(Answer &out) const
{
    Fcp fcp{};
    switch (current_) {
    case Current::mf:
        fcp[1] = 0x01;
        put_lid(fcp, image_.revision, kMasterFileLid);
        break;
    case Current::df:
        fcp[1] = 0x02;
        fcp[13] = data().invalidated ? 0x01 : 0x00;
        for (std::size_t k = 0; k < kKeyIndexes; ++k) {
            fcp[14 + k] = image_.keys[k].kvc;
            fcp[17 + k] = image_.keys[k].kif;
        }
        put_lid(fcp, image_.revision, kApplicationLid);
        break;
    case Current::ef: {
        const FileDef &file = image_.files[current_ef_];
        fcp[0] = file.sfi;
        fcp[1] = 0x04;
        fcp[2] = static_cast<uint8_t>(file.type);
        if (file.type == FileType::binary) {
            fcp[3] = static_cast<uint8_t>(file.record_size >> 8);
            fcp[4] = static_cast<uint8_t>(file.record_size);
        } else {
            fcp[3] = static_cast<uint8_t>(file.record_size);
            fcp[4] = file.records;
        }
        const bool counter = is_counter(file.type);
        put_access(fcp, 0, &file.rule(Operation::read));
        put_access(fcp, 1, &file.rule(Operation::update));
        put_access(fcp, 2,
                   counter                         ? &file.rule(Operation::decrease)
                   : file.type == FileType::cyclic ? &file.rule(Operation::append)
                                                   : nullptr);
        put_access(fcp, 3, counter ? &file.rule(Operation::increase) : nullptr);
        put_lid(fcp, image_.revision, file.lid);
        break;
    }
    }
    const std::array<uint8_t, 2> head = {0x85, static_cast<uint8_t>(kFcpSize)};
    out.append(head);
    out.append(fcp);
}

void VirtualCard::get_data(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only()) {
        out.only(Sw::wrong_length);
        return;
    }
    Answer body;
    Sw sw = Sw::ok;
    const auto tag = static_cast<uint16_t>(c.p1 << 8 | c.p2);
    switch (tag) {
    case 0x006F:
        if (image_.revision == Revision::r1) {
            out.only(Sw::data_not_found);
            return;
        }
        fci(body);
        sw = data().invalidated ? Sw::invalidated : Sw::ok;
        break;
    case 0x0062:
        fcp(body);
        break;
    case 0x00C0: {
        // As many EFs as fit in 256 bytes: C0 81 L (or C0 L) and 8 bytes each.
        const auto files = image_.file_defs();
        constexpr std::size_t kEntry = 8;
        const std::size_t count = std::min(files.size(), std::size_t{(256 - 3) / kEntry});
        const auto size = static_cast<uint8_t>(count * kEntry);
        if (size > 0x7F) {
            const std::array<uint8_t, 3> head = {0xC0, 0x81, size};
            body.append(head);
        } else {
            const std::array<uint8_t, 2> head = {0xC0, size};
            body.append(head);
        }
        for (const FileDef &f : files.first(count)) {
            const bool binary = f.type == FileType::binary;
            const std::array<uint8_t, kEntry> entry =
                {0xC1,
                 0x06,
                 static_cast<uint8_t>(f.lid >> 8),
                 static_cast<uint8_t>(f.lid),
                 f.sfi,
                 static_cast<uint8_t>(f.type),
                 static_cast<uint8_t>(binary ? f.record_size >> 8 : f.record_size),
                 static_cast<uint8_t>(binary ? f.record_size & 0xFF : f.records)};
            body.append(entry);
        }
        break;
    }
    case 0x0185:
        // Traceability: the software issuer, the serial number, the software
        // version.
        body.push(image_.startup[4]);
        body.append(image_.serial);
        body.push(image_.startup[5]);
        break;
    default:
        out.only(Sw::data_not_found);
        return;
    }
    answer_le(out, body.bytes(), c.p3, static_cast<uint16_t>(sw));
}

}  // namespace talvolink::sim
