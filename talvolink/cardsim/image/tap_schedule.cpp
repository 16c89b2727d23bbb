#include "cardsim/image/tap_schedule.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <unordered_map>

namespace talvolink::sim {
namespace {

namespace fs = std::filesystem;

// A schedule far longer than any test's is still not a schedule: reading a
// wrong file ends.
constexpr std::size_t kMaxScheduleText = 1 << 20;
constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24);
constexpr uint32_t kMostApdus = 65535;

// A line's words, split on blanks, its comment dropped.
std::vector<std::string_view> words(std::string_view line)
{
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> out;
    constexpr std::string_view kBlanks = " \t\r\v\f";
    std::size_t at = line.find_first_not_of(kBlanks);
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
        out.push_back(line.substr(at, end - at));
        at = line.find_first_not_of(kBlanks, end);
    }
    return out;
}

// "NUMBER" followed by the unit: the number, or none when the word is not
// so (too_big: it is, but the number is past uint64_t).
std::optional<uint64_t> with_unit(std::string_view word, std::string_view unit, bool &too_big)
{
    if (!word.ends_with(unit) || word.size() == unit.size())
        return std::nullopt;
    const std::string_view digits = word.substr(0, word.size() - unit.size());
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range)
        too_big = true;
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

// A word of a tap: what it gives, or why it is not one (empty: it is not of
// that kind at all).
template <typename T>
struct Word {
    std::optional<T> value;
    std::string_view out_of_range;
};

// "300ms" or "2s", 1 ms to a day.
Word<std::chrono::milliseconds> duration(std::string_view word)
{
    constexpr std::string_view kRange = "out of range (1ms to 86400s)";
    bool too_big = false;
    std::optional<uint64_t> ms;
    if (word.ends_with("ms")) {
        ms = with_unit(word, "ms", too_big);
    } else if (const std::optional<uint64_t> s = with_unit(word, "s", too_big)) {
        if (*s > static_cast<uint64_t>(kLongest.count()) / 1000)
            too_big = true;
        else
            ms = *s * 1000;
    }
    if (too_big || (ms && (*ms == 0 || *ms > static_cast<uint64_t>(kLongest.count()))))
        return {std::nullopt, kRange};
    if (!ms)
        return {};
    return {std::chrono::milliseconds(*ms), {}};
}

// "9apdus" (or "1apdu"): 1 to 65535.
Word<uint32_t> apdu_count(std::string_view word)
{
    constexpr std::string_view kRange = "out of range (1 to 65535 APDUs)";
    bool too_big = false;
    std::optional<uint64_t> n = with_unit(word, "apdus", too_big);
    if (!n && !too_big)
        n = with_unit(word, "apdu", too_big);
    if (too_big || (n && (*n == 0 || *n > kMostApdus)))
        return {std::nullopt, kRange};
    if (!n)
        return {};
    return {static_cast<uint32_t>(*n), {}};
}

// The schedule's own paths (images, the save directory), relative to its
// directory.
fs::path beside(const fs::path &schedule, std::string_view written)
{
    const fs::path p(written);
    return (p.is_absolute() ? p : schedule.parent_path() / p).lexically_normal();
}

class Parser {
public:
    Parser(const std::string &path, std::string &error, FileFault &fault)
        : path_(path), error_(error), fault_(fault)
    {
    }

    bool line(int number, std::string_view text, TapSchedule &out)
    {
        number_ = number;
        const std::vector<std::string_view> w = words(text);
        if (w.empty())
            return true;
        if (w[0] == "save")
            return save(w, out);
        if (w.size() != 3)
            return fail("expected IMAGE STAY GAP or save DIR");
        return tap(w, out);
    }

    // A malformed line, unless `fault` says otherwise (an image it names that
    // cannot be read).
    bool fail(std::string_view why, FileFault fault = FileFault::malformed)
    {
        error_ = "taps " + path_ + ":" + std::to_string(number_) + ": " + std::string(why);
        fault_ = fault;
        return false;
    }

private:
    bool save(const std::vector<std::string_view> &w, TapSchedule &out)
    {
        if (w.size() != 2)
            return fail("expected save DIR");
        if (!out.taps.empty() || !save_dir_.empty())
            return fail("save: only one, before the first tap");
        const fs::path dir = beside(path_, w[1]);
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            return fail("save " + std::string(w[1]) + ": not a directory");
        save_dir_ = dir;
        return true;
    }

    bool tap(const std::vector<std::string_view> &w, TapSchedule &out)
    {
        Tap tap;
        tap.line = number_;
        tap.image = std::string(w[0]);
        const std::string stay(w[1]);
        const std::string gap(w[2]);
        // "9apdus/5s": the stay's bound after the slash.
        const std::size_t slash = stay.find('/');
        if (const Word<uint32_t> n = apdu_count(std::string_view(stay).substr(0, slash)); n.value) {
            tap.apdus = *n.value;
            tap.stay = kApduStayBound;
            if (slash != std::string::npos) {
                const Word<std::chrono::milliseconds> d = duration(stay.substr(slash + 1));
                if (!d.value)
                    return fail("stay: bound: " +
                                std::string(d.out_of_range.empty() ? "not a duration (300ms, 2s)"
                                                                   : d.out_of_range) +
                                ": " + stay);
                tap.stay = *d.value;
            }
        } else if (!n.out_of_range.empty()) {
            return fail("stay: " + std::string(n.out_of_range) + ": " + stay);
        } else if (const Word<std::chrono::milliseconds> d = duration(stay); d.value) {
            tap.stay = *d.value;
        } else {
            return fail("stay: " +
                        std::string(d.out_of_range.empty()
                                        ? "not a duration (300ms, 2s) or a number of APDUs (9apdus)"
                                        : d.out_of_range) +
                        ": " + stay);
        }
        if (const Word<std::chrono::milliseconds> d = duration(gap); d.value)
            tap.gap = *d.value;
        else
            return fail("gap: " +
                        std::string(d.out_of_range.empty() ? "not a duration (500ms, 2s)"
                                                           : d.out_of_range) +
                        ": " + gap);
        if (!card(w[0], out, tap.card))
            return false;
        out.taps.push_back(std::move(tap));
        return true;
    }

    // The card of an image path: the card of the same file when an earlier
    // line named it (by this path or another), else loaded now.
    bool card(std::string_view written, TapSchedule &out, std::size_t &index)
    {
        const fs::path path = beside(path_, written);
        const std::string text = path.generic_string();
        if (const auto same = by_path_.find(text); same != by_path_.end()) {
            index = same->second;
            return true;
        }
        FileId id;
        if (file_identity(text.c_str(), id))
            if (const auto same = by_file_.find(id); same != by_file_.end()) {
                index = same->second;
                by_path_.emplace(text, index);
                return true;
            }
        ScheduledCard c;
        c.path = text;
        std::string why;
        FileFault fault{};
        if (!load_card_image(text.c_str(), c.image, c.file, why, fault))
            return fail("card image " + text + ": " + why, fault);
        if (const auto same = by_file_.find(c.file); same != by_file_.end()) {
            index = same->second;
            by_path_.emplace(text, index);
            return true;
        }
        if (out.cards.size() == kMaxScheduledCards)
            return fail("card image " + text + ": more than " + std::to_string(kMaxScheduledCards) +
                        " card images in one schedule");
        index = out.cards.size();
        if (!save_dir_.empty()) {
            c.save_path = (save_dir_ / path.filename()).generic_string();
            const auto [clash, fresh] = by_save_path_.emplace(c.save_path, index);
            if (!fresh)
                return fail(std::string(written) + ": saved to " + c.save_path + ", as " +
                            out.cards[clash->second].path + " is");
        }
        by_path_.emplace(text, index);
        by_file_.emplace(c.file, index);
        out.cards.push_back(std::move(c));
        return true;
    }

    const std::string &path_;
    std::string &error_;
    FileFault &fault_;
    int number_ = 0;
    fs::path save_dir_;
    // The cards so far by path (as normalised), by file and by save path.
    std::unordered_map<std::string, std::size_t> by_path_;
    std::unordered_map<FileId, std::size_t, FileIdHash> by_file_;
    std::unordered_map<std::string, std::size_t> by_save_path_;
};

}  // namespace

bool parse_tap_schedule(std::string_view text, const std::string &path, TapSchedule &out,
                        std::string &error)
{
    FileFault fault{};
    return parse_tap_schedule(text, path, out, error, fault);
}

bool parse_tap_schedule(std::string_view text, const std::string &path, TapSchedule &out,
                        std::string &error, FileFault &fault)
{
    fault = FileFault::malformed;
    try {
        TapSchedule schedule;
        schedule.path = path;
        Parser parser(path, error, fault);
        int number = 0;
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            if (!parser.line(++number, text.substr(0, end), schedule))
                return false;
            text.remove_prefix(std::min(end + 1, text.size()));
        }
        if (schedule.taps.empty()) {
            error = "taps " + path + ": no taps";
            return false;
        }
        out = std::move(schedule);
        return true;
    } catch (const std::exception &e) {  // no memory
        error = "taps " + path + ": " + e.what();
    }
    return false;
}

bool load_tap_schedule(const std::string &path, TapSchedule &out, std::string &error)
{
    FileFault fault{};
    return load_tap_schedule(path, out, error, fault);
}

bool load_tap_schedule(const std::string &path, TapSchedule &out, std::string &error,
                       FileFault &fault)
{
    fault = FileFault::unreadable;
    try {
        std::string text;
        FileId id;
        std::string why;
        if (!read_whole_file(path.c_str(), kMaxScheduleText, text, id, why, fault)) {
            error = "taps " + path + ": " + why;
            if (fault == FileFault::malformed)
                error += ": not a tap schedule";
            return false;
        }
        return parse_tap_schedule(text, path, out, error, fault);
    } catch (const std::exception &e) {  // no memory
        error = "taps " + path + ": " + e.what();
    }
    return false;
}

TapTimeline::TapTimeline(const TapSchedule &schedule, TapClock::time_point start)
    : schedule_(schedule), at_(start)
{
}

TapTimeline::Event TapTimeline::next_due(TapClock::time_point now)
{
    const Tap &tap = schedule_.taps[tap_];
    switch (phase_) {
    case Phase::before:
        if (now < at_)
            return Event::none;
        phase_ = Phase::stay;
        answered_ = 0;
        at_ += tap.stay;
        return Event::arrive;
    case Phase::stay:
        if (now < at_)
            return Event::none;
        phase_ = Phase::gap;
        at_ += tap.gap;
        return Event::leave;
    case Phase::leaving:
        phase_ = Phase::gap;
        at_ += tap.gap;
        return Event::leave;
    case Phase::gap:
        if (now < at_)
            return Event::none;
        if (tap_ + 1 == schedule_.taps.size()) {
            phase_ = Phase::over;
            return Event::end;
        }
        ++tap_;
        phase_ = Phase::before;
        return next_due(now);
    case Phase::over:
        break;
    }
    return Event::none;
}

bool TapTimeline::answered(TapClock::time_point now)
{
    if (phase_ != Phase::stay)
        return false;
    ++answered_;
    const uint32_t apdus = schedule_.taps[tap_].apdus;
    if (apdus == 0 || answered_ < apdus)
        return false;
    phase_ = Phase::leaving;
    at_ = now;
    return true;
}

void TapTimeline::left(TapClock::time_point now)
{
    if (phase_ != Phase::stay)
        return;
    phase_ = Phase::leaving;
    at_ = now;
}

std::optional<TapClock::time_point> TapTimeline::next_change() const
{
    switch (phase_) {
    case Phase::stay:
    case Phase::before:
    case Phase::leaving:
    case Phase::gap:
        return at_;
    case Phase::over:
        break;
    }
    return std::nullopt;
}

}  // namespace talvolink::sim
