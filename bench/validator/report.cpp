// The validator benchmark's two ends (bench/validator_bench.sh runs it all):
//
//   validator_report script CAPTURE
//     the replay script of a traced validator run: CAPTURE is its standard
//     output with the trace on it ("--trace stdout"); each result line ends
//     a tap. The card's SELECT APPLICATION, which TALVO_Calypso_Connect sends
//     untraced, is put back before the tap's first traced command.
//
//   validator_report table --taps LOG --out STAMPED --watch LOG --replay LOG
//                          --capture CAPTURE --capture-taps LOG [--skip N]
//                          [--extra CAPTURE --extra-taps LOG --extra-replay LOG]
//     the markdown tables from the timed run's tap log (talvosim-vpcd
//     --tap-log), its stamped result lines (validator_stamp), the watcher's
//     log (validator_watch), the replay's lines (validator_replay) and the
//     traced runs; the first N taps (default 1: the validator starts while
//     the first card is already there) are left out of the timings.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// CLA 94, INS A4 (SELECT), P1 04 (by name), P2 00, Lc 08, "1TIC.ICA", Le 00:
// what TALVO_Calypso_Connect sends over T=CL.
constexpr std::string_view kSelectApplication = "94A4040008315449432E49434100";

// The air-time model of docs/performance.md (ISO/IEC 14443-B, 106 kbit/s).
constexpr double kEtuUs = 128.0 / 13.56;
// With an etu of about 9.44 us, a byte takes 94.4 us and a frame's fixed part 944 us.
constexpr double kEtuPerByte = 10;
constexpr double kEtuPerFrame = 100;
// Activation and release, frames and bytes as bench/null_driver counts them:
// REQB/ATQB (3 + 12 bytes), ATTRIB (9 + 1), DESELECT (1 + 1).
constexpr double kActivationFrames = 6;
// 27 bytes in 6 frames, added once per tap and not once per APDU.
constexpr double kActivationBytes = 3 + 12 + 9 + 1 + 1 + 1;

// The least APDUs each card's outcome needs in the validator's flow, with
// the library's API (docs/performance.md says why): card image, reason.
struct Least {
    // Must equal the name as parse_tap_log trims it, and reason the text after "reason=" in the
    // result line; otherwise the table shows "-" for the least counts.
    std::string_view image;
    std::string_view reason;
    int card;
    int sam;
};
// The image alone is not a key: "trips" has one row for a normal validation and one for
// "pass-back".
constexpr std::array<Least, 10> kLeast = {{
    {"trips", "trips", 9, 15},
    {"season", "season", 7, 11},
    {"stored-value", "stored-value", 9, 17},
    {"revision3", "trips", 9, 15},
    {"stored-value-rev3", "stored-value", 10, 19},
    {"trips", "pass-back", 8, 13},
    {"expired", "expired", 3, 5},
    {"no-trips", "no-trips", 5, 9},
    {"no-funds", "no-funds", 5, 9},
    {"invalidated", "invalidated", 2, 0},
}};

// Finds the row where both image and reason match. A pair without a row gives nullopt, which is no
// error.
std::optional<Least> least_for(std::string_view image, std::string_view reason)
{
    for (const Least &l : kLeast)
        if (l.image == image && l.reason == reason)
            return l;
    return std::nullopt;
}

// Groups: 1 result, 2 reason, 3 change, 4 ms. The pattern is anchored at the line's start, so a
// line stamped by validator_stamp matches only once the stamp has been cut off.
const std::regex kResultLine(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ serial=\S+ result=(\S+) reason=(\S+) change=(\S+) ms=(\d+))");

// Ends the program with status 1 when the file cannot be opened, so callers can take an empty
// vector to mean an empty file.
std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "validator_report: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Joins the bytes of a dump by dropping the white space: "94 B2 01" becomes "94B201". The replay
// script needs this, because its fields are themselves separated by spaces.
std::string hex_of(std::string_view dump)
{
    std::string out;
    std::istringstream in{std::string(dump)};
    for (std::string byte; in >> byte;)
        out += byte;
    return out;
}

// One tap of a traced run.
struct TracedTap {
    std::string result;
    std::string reason;
    // The first string is the target, "card" or "sam"; the second is the command and its answer
    // with one space between, so that script() can print the pair as it stands.
    std::vector<std::pair<std::string, std::string>> apdus;  // "card CMD ANS" / "sam CMD ANS"
    int card = 0;
    int sam = 0;
};

// Reads the capture as a small state machine: a command is held until its answer comes, the pair
// is added to the current tap, and a result line closes that tap. APDUs after the last result line
// belong to no finished tap and are dropped.
std::vector<TracedTap> parse_capture(const std::string &path)
{
    std::vector<TracedTap> taps;
    TracedTap tap;
    // Whether the current tap has its SELECT APPLICATION yet, so that it is put in once per tap.
    bool selected = false;
    std::string pending;  // a command waiting for its answer
    std::string pending_target;
    for (const std::string &line : read_lines(path)) {
        std::smatch m;
        if (std::regex_search(line, m, kResultLine)) {
            tap.result = m[1];
            tap.reason = m[2];
            taps.push_back(std::move(tap));
            // Moving from the tap leaves its integer counters as they were, so a fresh value is
            // needed for the next tap to count from zero.
            tap = {};
            selected = false;
            continue;
        }
        const bool card_cmd = line.starts_with("Card< ");
        const bool sam_cmd = line.starts_with("SAM < ");
        if (card_cmd || sam_cmd) {
            // Both prefixes are six characters long. In the joined hex, characters 2 and 3 are the
            // INS byte, which the test below compares with "14".
            pending = hex_of(std::string_view(line).substr(6));
            pending_target = card_cmd ? "card" : "sam";
            // SELECT DIVERSIFIER (INS 14) or any card command: the card is connected by then.
            if (!selected && (card_cmd || (pending.size() >= 4 && pending.substr(2, 2) == "14"))) {
                // The "-" stands for an answer that was not traced, and validator_replay then
                // skips the comparison. The command still counts as a card APDU.
                tap.apdus.emplace_back("card", std::string(kSelectApplication) + " -");
                ++tap.card;
                selected = true;
            }
        } else if ((line.starts_with("Card> ") || line.starts_with("SAM > ")) && !pending.empty()) {
            // The answer is filed under the target of the command that was waiting, not under its
            // own prefix.
            tap.apdus.emplace_back(pending_target,
                                   pending + " " + hex_of(std::string_view(line).substr(6)));
            ++(pending_target == "card" ? tap.card : tap.sam);
            // An empty pending makes a further answer line without a command count for nothing.
            pending.clear();
        }
    }
    return taps;
}

// "<ns> tap <n> arrive|first-apdu|leave ..." lines.
struct TapTimes {
    std::string image;  // its file name without ".json" and the schedule's "-N" suffix
    // -1 means that the event was not in the log; table() and add_kinds() test for it before using
    // the value.
    int64_t arrive = -1;
    int64_t first_apdu = -1;
    long apdus = -1;
};

// Gathers the events of each tap under its number. Lines of another form are passed over.
std::map<long, TapTimes> parse_tap_log(const std::string &path)
{
    std::map<long, TapTimes> taps;
    for (const std::string &line : read_lines(path)) {
        std::istringstream in(line);
        int64_t ns = 0;
        std::string word;
        long n = 0;
        std::string event;
        if (!(in >> ns >> word >> n >> event) || word != "tap")
            continue;
        // Creates the entry at the tap's first event, whichever that is, so a tap may exist with
        // some of its times still at -1.
        TapTimes &t = taps[n];
        if (event == "arrive") {
            t.arrive = ns;
            std::string image;
            in >> image;
            // For example "cards/stored-value-3.json" becomes "stored-value-3.json", then
            // "stored-value-3", then "stored-value". Without a slash, npos + 1 wraps to 0 and the
            // whole name is kept. The schedule's suffix has to be there, since the last cut is
            // made at the last hyphen whatever follows it.
            image = image.substr(image.find_last_of('/') + 1);
            image = image.substr(0, image.rfind('.'));
            t.image = image.substr(0, image.rfind('-'));
        } else if (event == "first-apdu") {
            t.first_apdu = ns;
        } else if (event == "leave") {
            in >> t.apdus;
        }
    }
    return taps;
}

// One line of validator_replay's output, with times in nanoseconds. uid_ns and connect_ns are kept
// apart because they are not part of the bare APDU sum.
struct Replayed {
    long card = 0;
    long sam = 0;
    int64_t card_ns = 0;
    int64_t sam_ns = 0;
    int64_t uid_ns = 0;
    int64_t connect_ns = 0;
    long card_bytes = 0;
    long mismatches = 0;
};

// The format mirrors the printf at the end of each tap in replay.c, and the two must change
// together: a line counts only when all nine numbers are read, and others are passed over
// silently.
std::map<long, Replayed> parse_replay(const std::string &path)
{
    std::map<long, Replayed> taps;
    for (const std::string &line : read_lines(path)) {
        Replayed r;
        long n = 0;
        if (std::sscanf(line.c_str(),
                        "tap %ld card %ld sam %ld card_ns %ld sam_ns %ld uid_ns %ld connect_ns %ld "
                        "card_bytes %ld mismatches %ld",
                        &n, &r.card, &r.sam, &r.card_ns, &r.sam_ns, &r.uid_ns, &r.connect_ns,
                        &r.card_bytes, &r.mismatches) == 9)
            taps[n] = r;
    }
    return taps;
}

// Takes the vector by value because it sorts it; the caller's values stay in tap order. An even
// count gives the mean of the middle two: 1, 2, 4, 9 gives 3. An empty vector gives NAN, which
// fixed() prints as "-".
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // For p = 99 and 50 values, 49.5 is rounded up to rank 50, the largest value. The clamp keeps
    // the rank at 1 or more, so that taking 1 off for the index cannot wrap round.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// NAN is how the statistics say "no values", and it survives the divisions for the ratios, so a
// table without data shows "-" in its cells.
std::string fixed(double v, int decimals)
{
    if (std::isnan(v))
        return "-";
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, v);
    return buf.data();
}

double air_time_ms(long card_apdus, long card_bytes)
{
    // Each APDU is two frames, a command and an answer. With 9 APDUs and 200 bytes: 24 frames and
    // 227 bytes, 2400 + 2270 = 4670 etu, about 44.1 ms. The card's own computing time is not in
    // the model.
    const double frames = 2.0 * static_cast<double>(card_apdus) + kActivationFrames;
    const double bytes = static_cast<double>(card_bytes) + kActivationBytes;
    return (frames * kEtuPerFrame + bytes * kEtuPerByte) * kEtuUs / 1000;
}

// Numbers the taps from 1 in the order of their result lines. The "tap" line has to come before
// its APDUs, as validator_replay refuses an APDU while its tap number is still 0. A capture
// without any result line gives exit status 1.
int script(const std::string &capture)
{
    long n = 0;
    for (const TracedTap &tap : parse_capture(capture)) {
        std::printf("tap %ld\n", ++n);
        for (const auto &[target, bytes] : tap.apdus)
            std::printf("%s %s\n", target.c_str(), bytes.c_str());
    }
    return n > 0 ? 0 : 1;
}

struct Options {
    // Keyed by the option's name without its dashes, as need() looks it up.
    std::map<std::string, std::string> paths;
    long skip = 1;
};

// Ends the program with status 2 when the option was not given. The reference points into o.paths,
// so the options must outlive it.
const std::string &need(const Options &o, const std::string &name)
{
    const auto it = o.paths.find(name);
    if (it == o.paths.end()) {
        std::fprintf(stderr, "validator_report table: --%s is needed\n", name.c_str());
        std::exit(2);
    }
    return it->second;
}

// Per card image and outcome: APDUs of the traced runs, card bytes of the replay.
struct Kind {
    std::string image;
    std::string reason;
    long taps = 0;
    std::vector<double> card;
    std::vector<double> sam;
    // Counted by the virtual reader, independently of the trace. It may hold fewer values than
    // card, as a tap without a "leave" count adds none.
    std::vector<double> vpcd_card;
    std::vector<double> air_ms;
    std::vector<double> bare_ms;
};

// In the order they first come.
struct Kinds {
    // The map sorts by key, so order keeps the sequence in which the table prints its rows.
    std::map<std::pair<std::string, std::string>, Kind> by_key;
    std::vector<std::pair<std::string, std::string>> order;
};

// Joins the three sources by tap number: the traced tap at index i is number i + 1 in the tap log
// and in the replay. All three must therefore come from the same schedule, counted from its first
// tap. It may be called again with another set, which adds to the kinds already there.
void add_kinds(Kinds &kinds, const std::vector<TracedTap> &traced,
               const std::map<long, TapTimes> &tap_log, const std::map<long, Replayed> &replay)
{
    for (std::size_t i = 0; i < traced.size(); ++i) {
        const long n = static_cast<long>(i) + 1;
        const auto t = tap_log.find(n);
        // A traced tap missing from the log is still counted, under the image "?".
        const std::string image = t != tap_log.end() ? t->second.image : "?";
        const std::pair<std::string, std::string> key{image,
                                                      traced[i].result + " " + traced[i].reason};
        // Has to be tested before the operator[] below, which inserts the key.
        if (!kinds.by_key.contains(key))
            kinds.order.push_back(key);
        Kind &k = kinds.by_key[key];
        k.image = image;
        k.reason = traced[i].reason;
        ++k.taps;
        k.card.push_back(traced[i].card);
        k.sam.push_back(traced[i].sam);
        if (t != tap_log.end() && t->second.apdus >= 0)
            k.vpcd_card.push_back(static_cast<double>(t->second.apdus));
        if (const auto r = replay.find(n); r != replay.end()) {
            k.air_ms.push_back(air_time_ms(r->second.card, r->second.card_bytes));
            // Nanoseconds to milliseconds; card and SAM together, without the connection and the
            // UID request.
            k.bare_ms.push_back(static_cast<double>(r->second.card_ns + r->second.sam_ns) / 1e6);
        }
    }
}

// One number when all taps of the kind agree, such as "9", otherwise the range, such as "9-10".
std::string counts(const std::vector<double> &v)
{
    if (v.empty())
        return "-";
    const double lo = *std::min_element(v.begin(), v.end());
    const double hi = *std::max_element(v.begin(), v.end());
    return lo == hi ? fixed(lo, 0) : fixed(lo, 0) + "-" + fixed(hi, 0);
}

// Prints three tables: the timings from the timed run, the arrival latency, and the APDU counts
// from the traced runs. Inconsistent records do not stop it; they are collected in problems,
// printed last, and make the exit status 1.
int table(const Options &o)
{
    const auto tap_log = parse_tap_log(need(o, "taps"));
    const auto replay = parse_replay(need(o, "replay"));
    const auto traced = parse_capture(need(o, "capture"));
    const auto capture_taps = parse_tap_log(need(o, "capture-taps"));
    std::vector<int64_t> results;
    std::vector<long> result_ms;
    std::vector<std::string> result_lines;
    for (const std::string &line : read_lines(need(o, "out"))) {
        // A stamped line is a time in nanoseconds, a space, and the validator's own line. Results
        // are kept in order, so index n - 1 is tap n.
        const auto space = line.find(' ');
        std::smatch m;
        const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        if (space != std::string::npos && std::regex_search(text, m, kResultLine)) {
            results.push_back(std::stoll(line.substr(0, space)));
            result_ms.push_back(std::stol(m[4]));
            // Cuts off the time but leaves the change field, so a space still follows the reason
            // for the comparison below to match on.
            result_lines.push_back(text.substr(0, text.rfind(" ms=")));
        }
    }
    // The nth "present" line is taken as tap n. stoll reads the leading time and stops at the
    // space.
    std::vector<int64_t> notified;
    for (const std::string &line : read_lines(need(o, "watch")))
        if (line.ends_with(" present"))
            notified.push_back(std::stoll(line));

    std::vector<double> to_result, after_notice, own_ms, bare, ratio_whole, ratio_after, uid,
        connect, to_notice, to_first, notice_to_first;
    long mismatches = 0;
    long counted = 0;
    std::vector<std::string> problems;
    // Includes the skipped taps: the skip concerns timings, whereas a differing answer matters at
    // any tap.
    for (const auto &[n, r] : replay)
        mismatches += r.mismatches;
    // The loop below takes the taps to be numbered from 1 to this count without gaps.
    const long taps = static_cast<long>(tap_log.size());
    if (static_cast<long>(results.size()) != taps)
        problems.push_back(std::to_string(taps) + " taps, " + std::to_string(results.size()) +
                           " result lines");
    // Compared only when the counts agree, since after a missing line the same index would mean
    // different taps. The space at the end keeps a reason from matching a longer one that begins
    // with it.
    if (results.size() == traced.size())
        for (std::size_t i = 0; i < traced.size(); ++i)
            if (result_lines[i].find(" result=" + traced[i].result + " reason=" + traced[i].reason +
                                     " ") == std::string::npos)
                problems.push_back("tap " + std::to_string(i + 1) +
                                   ": the traced run's outcome differs");
    // With the default skip of 1 this starts at tap 2, which is index 1 in results and notified.
    for (long n = o.skip + 1; n <= taps; ++n) {
        const auto t = tap_log.find(n);
        const auto r = replay.find(n);
        const auto i = static_cast<std::size_t>(n - 1);
        if (t == tap_log.end() || r == replay.end() || i >= results.size() ||
            i >= notified.size() || t->second.arrive < 0) {
            // The tap is left out of all the vectors, so the timings and the bare sums are taken
            // over the same taps.
            problems.push_back("tap " + std::to_string(n) + ": incomplete records");
            continue;
        }
        ++counted;
        // Arrival, notice and result come from three different logs, so the differences below mean
        // something only if their stamps were read from the same clock.
        const double arrive = static_cast<double>(t->second.arrive);
        const double result = static_cast<double>(results[i]);
        const double notice = static_cast<double>(notified[i]);
        const double b = static_cast<double>(r->second.card_ns + r->second.sam_ns) / 1e6;
        to_result.push_back((result - arrive) / 1e6);
        after_notice.push_back((result - notice) / 1e6);
        own_ms.push_back(static_cast<double>(result_ms[i]));
        bare.push_back(b);
        ratio_whole.push_back((result - arrive) / 1e6 / b);
        ratio_after.push_back((result - notice) / 1e6 / b);
        uid.push_back(static_cast<double>(r->second.uid_ns) / 1e6);
        connect.push_back(static_cast<double>(r->second.connect_ns) / 1e6);
        to_notice.push_back((notice - arrive) / 1e6);
        // A missing first APDU leaves the tap in the other statistics, so these two vectors may be
        // shorter than the others. The second difference is negative when the validator was
        // quicker than the watcher.
        if (t->second.first_apdu >= 0) {
            to_first.push_back((static_cast<double>(t->second.first_apdu) - arrive) / 1e6);
            notice_to_first.push_back((static_cast<double>(t->second.first_apdu) - notice) / 1e6);
        }
    }

    std::cout << "Tap to result over " << counted << " taps (ms; ratio: the validator's time over "
              << "the bare SCardTransmit sum of the same tap's APDUs):\n\n"
              << "| from | to the result line, median | p99 | bare SCardTransmit sum, median | p99 "
                 "| ratio of the medians | ratio per tap, median | p99 |\n"
              << "|---|--:|--:|--:|--:|--:|--:|--:|\n";
    // Dividing the medians is not the same as the median of the ratios. Times 10, 20, 30 over sums
    // 5, 4, 10 give 20 / 5 = 4, but ratios 2, 5, 3 with median 3; hence both columns.
    const double bare_median = median(bare);
    const auto row = [&](const char *from, const std::vector<double> &v,
                         const std::vector<double> &ratios) {
        std::cout << "| " << from << " | " << fixed(median(v), 2) << " | "
                  << fixed(percentile(v, 99), 2) << " | " << fixed(bare_median, 2) << " | "
                  << fixed(percentile(bare, 99), 2) << " | " << fixed(median(v) / bare_median, 2)
                  << " | " << fixed(median(ratios), 2) << " | " << fixed(percentile(ratios, 99), 2)
                  << " |\n";
    };
    row("the card's arrival (vpcd)", to_result, ratio_whole);
    row("pcscd's notification (watcher)", after_notice, ratio_after);
    std::cout << "\nThe validator's own ms= (WaitForCard's return to the result): median "
              << fixed(median(own_ms), 0) << ", p99 " << fixed(percentile(own_ms, 99), 0)
              << ". Per connection, outside the bare sum: SCardConnect median "
              << fixed(median(connect), 2) << " ms, the driver's UID request FF CA 00 00 00 median "
              << fixed(median(uid), 2) << " ms (replay).\n\n";

    std::cout << "Arrival latency over " << counted << " taps (ms):\n\n"
              << "| from the card's arrival (vpcd) to | median | p99 |\n|---|--:|--:|\n"
              << "| pcscd's notification (SCardGetStatusChange watcher) | "
              << fixed(median(to_notice), 2) << " | " << fixed(percentile(to_notice, 99), 2)
              << " |\n"
              << "| the validator's first APDU | " << fixed(median(to_first), 2) << " | "
              << fixed(percentile(to_first, 99), 2) << " |\n"
              << "| (the first APDU after the notification) | " << fixed(median(notice_to_first), 2)
              << " | " << fixed(percentile(notice_to_first, 99), 2) << " |\n\n";

    Kinds kinds;
    // Uses the tap log of the traced run, not that of the timed one, because the APDU counts
    // belong to the traced run.
    add_kinds(kinds, traced, capture_taps, replay);
    // The extra run numbers its taps from 1 again, so it needs its own tap log and replay; giving
    // --extra makes the other two options compulsory.
    if (o.paths.contains("extra"))
        add_kinds(kinds, parse_capture(need(o, "extra")), parse_tap_log(need(o, "extra-taps")),
                  parse_replay(need(o, "extra-replay")));
    std::cout << "APDUs per validation (traced runs; the card's as vpcd counted them in brackets) "
                 "and the air time of its card APDUs at 106 kbit/s:\n\n"
              << "| card | result | taps | card APDUs | least | SAM APDUs | least | air time ms "
                 "(model) | bare SCardTransmit sum ms (replay), median |\n"
              << "|---|---|--:|--:|--:|--:|--:|--:|--:|\n";
    // key.second is the result and reason joined by a space, while least_for needs the reason
    // alone.
    for (const auto &key : kinds.order) {
        const Kind &k = kinds.by_key.at(key);
        const auto least = least_for(k.image, k.reason);
        std::cout << "| " << k.image << " | " << key.second << " | " << k.taps << " | "
                  << counts(k.card) << " (" << counts(k.vpcd_card) << ") | "
                  << (least ? std::to_string(least->card) : "-") << " | " << counts(k.sam) << " | "
                  << (least ? std::to_string(least->sam) : "-") << " | "
                  << fixed(median(k.air_ms), 1) << " | " << fixed(median(k.bare_ms), 2) << " |\n";
    }
    std::cout << "\nReplayed answers that differed from the traced ones: " << mismatches << ".\n";
    for (const std::string &p : problems)
        std::cout << "Problem: " << p << "\n";
    // The tables are already printed by now; status 1 tells the calling script that they should
    // not be relied on as they are.
    return problems.empty() && mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "script")
        return script(args[1]);
    // "table" and its name and value pairs make an odd number of arguments, so an option without
    // its value falls through to the usage text.
    if (!args.empty() && args[0] == "table" && args.size() % 2 == 1) {
        Options o;
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            // Stops reading at the first name without dashes; need() then reports whichever
            // required option was not reached.
            if (!args[i].starts_with("--"))
                break;
            if (args[i] == "--skip")
                o.skip = std::stol(args[i + 1]);
            else
                o.paths[args[i].substr(2)] = args[i + 1];
        }
        return table(o);
    }
    std::fprintf(stderr, "usage: validator_report script CAPTURE\n"
                         "       validator_report table --taps LOG --out STAMPED --watch LOG "
                         "--replay LOG --capture CAPTURE --capture-taps LOG [--skip N] "
                         "[--extra CAPTURE --extra-taps LOG --extra-replay LOG]\n");
    return 2;
}
