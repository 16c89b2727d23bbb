// The reference validator's decision on arbitrary card contents: a card
// built from one of the validator's images (docs/cards/validator) with its
// environment, contract, newest event, trips left and balance changed by the
// input, tapped once or twice on the simulated reader, cut after some APDU or
// with a card command answered with a status word of the input. Whatever the
// card holds, the validator never crashes, and a line never says other than
// what happened to the card: an accepted tap's change is what the card held
// and holds now; any other decision but not-validated left it as it was.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "fuzz_input.h"
#include "talvolink.h"
#include "talvolink_sim.h"
#include "validator_tap.h"

namespace {

using nlohmann::json;

void need(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr std::array kImages = {"trips.json", "stored-value.json", "stored-value-rev3.json",
                                "revision3.json", "season.json"};

// The card commands of a validation, for the input to answer one of them with
// a status word of its own.
struct Command {
    uint8_t cla;
    uint8_t ins;
};
constexpr std::array<Command, 9> kCommands = {{{0x94, 0xB2},
                                               {0x94, 0x30},
                                               {0xFA, 0x7C},
                                               {0x00, 0x7C},
                                               {0xFA, 0xBA},
                                               {0x00, 0xBA},
                                               {0x94, 0xE2},
                                               {0x94, 0x8E},
                                               {0x94, 0x8A}}};

constexpr uint32_t kChristmas2026 = 851500800;  // 2026-12-25T08:00:00Z, seconds since 2000

struct Files {
    std::filesystem::path dir;
    std::array<json, kImages.size()> images;
};

const Files &files()
{
    static const Files f = [] {
        Files made;
        made.dir = std::filesystem::temp_directory_path() /
                   ("validator_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(made.dir);
        for (std::size_t i = 0; i < kImages.size(); ++i) {
            std::ifstream in(std::filesystem::path(TALVO_VALIDATOR_CARDS) / kImages[i]);
            made.images[i] = json::parse(in);
        }
        return made;
    }();
    return f;
}

json &file_of(json &image, const char *sfi)
{
    for (json &f : image["files"])
        if (f["sfi"] == sfi)
            return f;
    std::abort();
}

// Record 1 of a file with n of its bytes XORed with the input's.
void mix_record(json &image, const char *sfi, std::size_t n, fuzz::Input &in)
{
    json &f = file_of(image, sfi);
    std::string hex = f["records"][0];
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        const auto b =
            static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16) ^ in.byte());
        hex[2 * i] = kDigits[b >> 4];
        hex[2 * i + 1] = kDigits[b & 0x0F];
    }
    f["records"][0] = hex;
}

uint32_t u24(fuzz::Input &in)
{
    return static_cast<uint32_t>(in.byte() << 16 | in.byte() << 8 | in.byte());
}

// What the card holds now: its trips left (counter 1) and balance.
struct Held {
    long trips;
    long balance;
};

Held held()
{
    const std::filesystem::path saved = files().dir / "saved.json";
    need(TALVOSIM_SaveCardImage(saved.string().c_str()) == 0);
    std::ifstream in(saved);
    json image = json::parse(in);
    Held h{file_of(image, "19")["counters"][0].get<long>(), 0};
    if (image.contains("stored_value"))
        h.balance = image["stored_value"]["balance"].get<long>();
    return h;
}

// One tap, and what its line says checked against the card.
void tap(uint32_t now, unsigned station, uint32_t pass_back)
{
    const Held before = held();
    validator_tap_line line{};
    validator_tap(now, station, pass_back, &line);
    const Held after = held();
    const std::string result = line.result;
    const std::string change = line.change;
    need(result == "accepted" || result == "refused" || result == "already" ||
         result == "not-validated");
    if (result == "not-validated")
        return;
    long from = 0, to = 0;
    char what[16] = "";
    if (result == "accepted" && change != "none") {
        need(std::sscanf(line.change, "%15[a-z]:%ld->%ld", what, &from, &to) == 3);
        const bool trips = std::strcmp(what, "trips") == 0;
        need(trips || std::strcmp(what, "balance") == 0);
        need(from == (trips ? before.trips : before.balance));
        need(to == (trips ? after.trips : after.balance));
        need((trips ? before.balance : before.trips) == (trips ? after.balance : after.trips));
        return;
    }
    need(change == "none");
    need(before.trips == after.trips && before.balance == after.balance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    json image = files().images[in.byte() % kImages.size()];
    // Each field XORed with the input's bytes: an input of zeros is the image.
    mix_record(image, "07", 3, in);   // version, end date
    mix_record(image, "09", 5, in);   // kind, valid until, fare
    mix_record(image, "08", 10, in);  // time, station, result, value
    json &counter = file_of(image, "19")["counters"][0];
    counter = counter.get<uint32_t>() ^ u24(in);
    if (image.contains("stored_value")) {
        const auto balance = static_cast<uint32_t>(image["stored_value"]["balance"].get<int32_t>());
        const uint32_t mixed = (balance ^ u24(in)) & 0xFFFFFFu;
        image["stored_value"]["balance"] = static_cast<int32_t>(
            mixed >= 0x800000u ? static_cast<int64_t>(mixed) - 0x1000000 : mixed);
    }
    const std::filesystem::path path = files().dir / "card.json";
    {
        std::ofstream out(path);
        out << image.dump();
    }
    TALVOLINK_Close();
    TALVOSIM_Reset();
    if (TALVOSIM_LoadCardImage(path.string().c_str()) != 0)
        return 0;  // a counter or balance the card does not take
    need(TALVOLINK_Open("sim") == 0);

    const auto minutes = static_cast<int16_t>(in.u16());
    const uint32_t now = kChristmas2026 + static_cast<uint32_t>(minutes * 60);
    const uint8_t station = in.byte();
    const unsigned gate = station == 0 ? 1 : station;
    const uint32_t pass_back = 600u ^ in.u16();
    if (const uint8_t cut = in.byte(); cut != 0)
        TALVOSIM_RemoveCardAfter(cut % 16);
    if (const uint8_t forced = in.byte() % (kCommands.size() + 1); forced != 0) {
        const Command &c = kCommands[forced - 1];
        TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, c.cla, c.ins, in.u16());
    }
    tap(now, gate, pass_back);

    // Back, after a while: the recovery of a torn tap, or the pass-back.
    if (in.flag()) {
        const uint32_t later = now + in.u16();
        TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
        if (const uint8_t cut = in.byte(); cut != 0)
            TALVOSIM_RemoveCardAfter(cut % 16);
        tap(later, gate, pass_back);
    }
    TALVOLINK_Close();
    return 0;
}
