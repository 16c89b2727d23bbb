// Tap schedules (the format is in talvolink_sim.h, TALVOSIM_PlayTaps): a
// queue of cards that come into the field one after another. The parser
// loads every card image the schedule names (at most kMaxScheduledCards
// files); TapTimeline says which tap is due and when, for the simulated
// reader and for talvosim-vpcd alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardsim/image/card_image.h"

namespace talvolink::sim {

using TapClock = std::chrono::steady_clock;

// The most distinct image files one schedule names.
inline constexpr std::size_t kMaxScheduledCards = 256;
// How long an APDU stay lasts at most when its line does not say
// ("9apdus"; "9apdus/5s" says 5 s).
inline constexpr std::chrono::milliseconds kApduStayBound = std::chrono::seconds(10);

// One card of the schedule: every line naming the same image file (by any
// path: relative or absolute, through a link) names it.
struct ScheduledCard {
    std::string path;       // the image's path as first opened
    std::string save_path;  // where its state is written after each tap; empty: not saved
    FileId file;
    CardImage image;
};

struct Tap {
    std::size_t card = 0;  // index in TapSchedule::cards
    std::string image;     // IMAGE as the line gives it
    // A time stay's length; for an APDU stay (apdus not 0) the longest it
    // lasts, the card leaving then if its last APDU has not come.
    std::chrono::milliseconds stay{};
    uint32_t apdus = 0;  // leaves right after answering this many APDUs
    std::chrono::milliseconds gap{};
    int line = 0;
};

struct TapSchedule {
    std::string path;  // the schedule's file, as given
    std::vector<ScheduledCard> cards;
    std::vector<Tap> taps;  // at least one
};

// The schedule in text, read from path (for the error text and the
// directory the paths are relative to). On failure error is the whole text,
// "taps PATH:LINE: why" (or "taps PATH: why" for the file as a whole), and
// out is left as it was; fault: FileFault::unreadable when the schedule, or
// an image it names, cannot be read, else malformed.
bool parse_tap_schedule(std::string_view text, const std::string &path, TapSchedule &out,
                        std::string &error);
bool parse_tap_schedule(std::string_view text, const std::string &path, TapSchedule &out,
                        std::string &error, FileFault &fault);
bool load_tap_schedule(const std::string &path, TapSchedule &out, std::string &error);
bool load_tap_schedule(const std::string &path, TapSchedule &out, std::string &error,
                       FileFault &fault);

// Where a playing schedule is: the first card arrives at the start, each
// card's time stay and each gap are counted from the moment the one before
// ended (so the taps keep their times however late they are looked at), and
// an APDU stay ends when its card answers the last APDU, or at its bound
// (Tap::stay after the arrival) if that comes first.
class TapTimeline {
public:
    enum class Event : uint8_t { none, arrive, leave, end };

    TapTimeline(const TapSchedule &schedule, TapClock::time_point start);

    // The next change due at `now`, taken: arrive (tap() is in the field),
    // leave (tap()'s card left), end (the last gap is over); none when
    // nothing is due. Call until none.
    Event next_due(TapClock::time_point now);
    // The card in the field answered an APDU; true when that ends its APDU
    // stay: it leaves now (next_due then gives leave).
    bool answered(TapClock::time_point now);
    // The card left the field before its stay was over: the gap starts now
    // (next_due then gives leave).
    void left(TapClock::time_point now);

    // When the next timed change is due (during an APDU stay, its bound);
    // none after the end.
    std::optional<TapClock::time_point> next_change() const;
    std::size_t tap() const { return tap_; }  // the current tap's index
    bool in_field() const { return phase_ == Phase::stay; }
    bool over() const { return phase_ == Phase::over; }
    uint32_t answered_count() const { return answered_; }  // the current tap's APDUs so far

private:
    enum class Phase : uint8_t { before, stay, leaving, gap, over };

    const TapSchedule &schedule_;
    Phase phase_ = Phase::before;
    std::size_t tap_ = 0;
    TapClock::time_point at_;  // when the current phase ends (before, a stay, leaving, gap)
    uint32_t answered_ = 0;
};

}  // namespace talvolink::sim
