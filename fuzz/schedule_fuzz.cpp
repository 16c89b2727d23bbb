// Tap schedules from text: any text is taken or refused with its line and
// why, and a schedule taken plays to its end on a clock of the harness's
// own, every stay and gap ending in time (an APDU stay at its bound when
// its APDUs do not come).
//
// The images a schedule names are in a directory the harness writes once:
// the validator's card names (trips.json, season.json, ...), default.json,
// sub/trips.json, link.json (a link to trips.json), bad.json (malformed)
// and out/ for "save out". Inputs that reach outside it (an absolute path,
// "..") are skipped.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cardsim/image/card_image.h"
#include "cardsim/image/tap_schedule.h"

namespace {

namespace fs = std::filesystem;
namespace sim = talvolink::sim;
using namespace std::chrono_literals;

void check(bool holds)
{
    if (!holds)
        std::abort();
}

const std::string &schedule_path()
{
    static const std::string path = [] {
        std::string dir = (fs::temp_directory_path() / "talvo_schedule_fuzz_XXXXXX").string();
        check(mkdtemp(dir.data()) != nullptr);
        const fs::path root(dir);
        fs::create_directories(root / "sub");
        fs::create_directories(root / "out");
        sim::CardImage image = sim::default_card_image();
        uint8_t serial = 1;
        for (const char *name :
             {"trips.json", "season.json", "stored-value.json", "no-trips.json", "expired.json",
              "invalidated.json", "revision3.json", "no-funds.json", "sub/trips.json"}) {
            image.serial[7] = serial++;
            std::ofstream(root / name, std::ios::binary) << sim::card_image_json(image);
        }
        std::ofstream(root / "default.json", std::ios::binary)
            << sim::card_image_json(sim::default_card_image());
        std::ofstream(root / "bad.json", std::ios::binary) << "{\"revision\": 4}";
        fs::create_symlink("trips.json", root / "link.json");
        // Removed at exit, after the statics: a copy that lives until then.
        static const std::string *const removed_at_exit = new std::string(dir);
        std::atexit([] { fs::remove_all(*removed_at_exit); });
        return (root / "taps.txt").string();
    }();
    return path;
}

// A path out of the harness's directory: an absolute one or "..".
bool reaches_out(std::string_view text)
{
    if (text.find("..") != std::string_view::npos)
        return true;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '/' || text[i] == '\\') &&
            (i == 0 || std::string_view(" \t\r\v\f\n").find(text[i - 1]) != std::string_view::npos))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (reaches_out(text))
        return 0;
    const std::string &path = schedule_path();
    sim::TapSchedule schedule;
    std::string error;
    if (!sim::parse_tap_schedule(text, path, schedule, error)) {
        check(error.starts_with("taps " + path));
        check(schedule.taps.empty());
        return 0;
    }
    check(!schedule.taps.empty());
    check(!schedule.cards.empty() && schedule.cards.size() <= sim::kMaxScheduledCards);
    for (const sim::Tap &tap : schedule.taps) {
        check(tap.card < schedule.cards.size());
        check(tap.stay >= 1ms && tap.stay <= 24h && tap.gap >= 1ms && tap.gap <= 24h);
        check(tap.apdus <= 65535);
    }

    // Played with no APDU answered but every 3rd tap's first: each change
    // comes at a time the timeline gives, and the schedule ends.
    const sim::TapClock::time_point start{};
    sim::TapTimeline timeline(schedule, start);
    sim::TapClock::time_point now = start;
    std::size_t changes = 0;
    while (!timeline.over()) {
        const std::optional<sim::TapClock::time_point> next = timeline.next_change();
        check(next.has_value() && *next >= now);
        now = *next;
        for (sim::TapTimeline::Event e = timeline.next_due(now); e != sim::TapTimeline::Event::none;
             e = timeline.next_due(now)) {
            ++changes;
            if (e == sim::TapTimeline::Event::arrive && timeline.tap() % 3 == 0)
                timeline.answered(now);
        }
        check(changes <= 2 * schedule.taps.size() + 1);
    }
    check(changes == 2 * schedule.taps.size() + 1);
    return 0;
}
