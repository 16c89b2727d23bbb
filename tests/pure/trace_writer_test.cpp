// The trace writer, compiled into this test with its own copy of the state.
#include <gtest/gtest.h>

#include <unistd.h>
#if __has_include(<sys/inotify.h>)
#include <sys/inotify.h>
#define TALVO_HAVE_INOTIFY 1
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/trace.h"
#include "message_box_recorder.h"

namespace {

namespace fs = std::filesystem;
using recorder::shown_boxes;
using recorder::ShownBox;
using talvo::Calypso_Trace;
using talvo::g_state;
using talvo::set_trace_target;

// The caption and flags of every trace box.
ShownBox box(const std::string &text)
{
    return {"TalvoLink API", text, 0x40000};
}

// Runs each test in an empty directory of its own with a fresh state.
class TraceWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_state = talvo::CalypsoState{};
        shown_boxes().clear();
        // One directory level: a parameterised test's name holds a '/'.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        dir_ = fs::temp_directory_path() / ("talvo-trace-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override
    {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // Sets a file target and empties the file again.
    void trace_to(const std::string &file)
    {
        set_trace_target(file.c_str());
        std::ofstream(file, std::ios::trunc);
    }

    static std::string read(const std::string &file)
    {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    fs::path old_cwd_;
};

TEST_F(TraceWriter, OffWritesNothingAnywhere)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Calypso_Trace("message");
    Calypso_Trace(nullptr);
    const uint8_t bytes[] = {0x94, 0xA4};
    talvo::trace_frame("TALVO_Calypso_Exchange: ", "Card< ", bytes);
    set_trace_target(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TraceWriter, TargetMessageGoesToOldAndNewTargets)
{
    set_trace_target("f.log");
    EXPECT_EQ(read("f.log"), "\nTrace file set to f.log");
    set_trace_target("f.log");  // the same target again: written once more
    EXPECT_EQ(read("f.log"), "\nTrace file set to f.log\nTrace file set to f.log");
    set_trace_target("g.log");
    EXPECT_EQ(read("f.log"),
              "\nTrace file set to f.log\nTrace file set to f.log\nTrace file set to g.log");
    EXPECT_EQ(read("g.log"), "\nTrace file set to g.log");
}

TEST_F(TraceWriter, EmptyTargetTellsTheOldOneThenTurnsTracingOff)
{
    trace_to("f.log");
    set_trace_target("");
    Calypso_Trace("after");
    EXPECT_EQ(read("f.log"), "\nTrace file set to ");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TraceWriter, NullTargetTurnsTracingOffSilently)
{
    trace_to("f.log");
    set_trace_target(nullptr);
    Calypso_Trace("after");
    EXPECT_EQ(read("f.log"), "");
}

// A relative path of exactly n characters in directories that exist.
std::string path_of_length(std::size_t n)
{
    std::string path;
    while (n - path.size() > 60) {
        path += std::string(49, 'd') + "/";
        fs::create_directories(path);
    }
    return path + std::string(n - path.size(), 'f');
}

TEST_F(TraceWriter, OverlongTargetIsRefused)
{
    trace_to("f.log");
    const std::string longest = path_of_length(259);
    const std::string overlong = path_of_length(260);
    set_trace_target(overlong.c_str());
    Calypso_Trace("still here");
    EXPECT_EQ(read("f.log"), "\nstill here");
    EXPECT_FALSE(fs::exists(overlong));

    // 259 characters are taken, and the message naming them is not cut.
    set_trace_target(longest.c_str());
    EXPECT_EQ(read("f.log"), "\nstill here\nTrace file set to " + longest);
    EXPECT_EQ(read(longest), "\nTrace file set to " + longest);
}

struct PrefixCase {
    const char *target;
    enum { Stdout, Stderr, Box, File } kind;
};

// Test names stay the same from run to run (no bytes of the object).
void PrintTo(const PrefixCase &c, std::ostream *os)
{
    *os << c.target;
}

class TracePrefix : public TraceWriter, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(TracePrefix, ChoosesTheTarget)
{
    const PrefixCase &c = GetParam();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    set_trace_target(c.target);
    Calypso_Trace("_x%d", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string set = std::string("Trace file set to ") + c.target;
    switch (c.kind) {
    case PrefixCase::Stdout:
        EXPECT_EQ(out, "\n" + set + "x1");
        EXPECT_EQ(err, "");
        break;
    case PrefixCase::Stderr:
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "\n" + set + "x1");
        break;
    case PrefixCase::Box:
        // One box per message; the text shown as formatted, '_' included.
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(shown_boxes(), (std::vector<ShownBox>{box(set), box("_x1")}));
        break;
    case PrefixCase::File:
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(read(c.target), "\n" + set + "x1");
        break;
    }
    if (c.kind != PrefixCase::Box) {
        EXPECT_TRUE(shown_boxes().empty());
    }
}

// Prefixes in another case name files. On Windows "con" itself is the
// console device (in any case), so a longer name stands for it there.
#if defined(_WIN32)
constexpr const char kLowerCaseCon[] = "console.log";
#else
constexpr const char kLowerCaseCon[] = "con";
#endif

INSTANTIATE_TEST_SUITE_P(
    Targets, TracePrefix,
    ::testing::Values(
        PrefixCase{"stdout", PrefixCase::Stdout}, PrefixCase{"stdout.log", PrefixCase::Stdout},
        PrefixCase{"CON", PrefixCase::Stdout}, PrefixCase{"CONSOLE", PrefixCase::Stdout},
        PrefixCase{"stderr", PrefixCase::Stderr}, PrefixCase{"ERR", PrefixCase::Stderr},
        PrefixCase{"ERRORS.TXT", PrefixCase::Stderr}, PrefixCase{"DLG", PrefixCase::Box},
        PrefixCase{"DLGX", PrefixCase::Box}, PrefixCase{"dlg", PrefixCase::File},
        PrefixCase{kLowerCaseCon, PrefixCase::File}, PrefixCase{"Stdout", PrefixCase::File},
        PrefixCase{"std", PrefixCase::File}, PrefixCase{"er", PrefixCase::File}),
    [](const auto &row) {
        std::string name = row.param.target;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

struct LineCase {
    const char *name;
    std::vector<const char *> messages;
    const char *file;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class TraceLines : public TraceWriter, public ::testing::WithParamInterface<LineCase> {};

// The separator written ahead of each message depends on its first character.
TEST_P(TraceLines, SeparatorsFollowTheClassOfEachMessage)
{
    trace_to("t.log");
    for (const char *message : GetParam().messages)
        Calypso_Trace("%s", message);
    EXPECT_EQ(read("t.log"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, TraceLines,
    ::testing::Values(
        LineCase{"DefaultStartsLines", {"a", "b"}, "\na\nb"},
        LineCase{"UnderscoreContinuesWithoutIt",
                 {"Card< ", "_94 ", "_A4 ", "\n"},
                 "\nCard< 94 A4 \n\n"},
        LineCase{"DotColonGreaterContinue", {"a", ".b", ":c", ">d"}, "\na.b:c>d"},
        LineCase{"PlusRunsShareOneLine", {"+a", "+b", "-c", "-d", "+e"}, "\n+a+b\n-c-d\n+e"},
        LineCase{"DefaultResetsTheClass", {"+a", "b", "+c"}, "\n+a\nb\n+c"},
        LineCase{"ContinuationKeepsTheClass", {"+a", "_b", ".c", "+d"}, "\n+ab.c+d"},
        LineCase{"EmptyTextStartsALine", {"+a", "", "+b"}, "\n+a\n\n+b"},
        LineCase{"LineFeedIsDefaultClass", {"+a", "\n", "+b"}, "\n+a\n\n\n+b"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(TraceWriter, NullFormatEndsTheLineAndClearsTheClass)
{
    trace_to("t.log");
    Calypso_Trace("+a");
    Calypso_Trace(nullptr);
    Calypso_Trace("+b");
    EXPECT_EQ(read("t.log"), "\n+a\n\n+b");
    EXPECT_EQ(g_state.trace_last_class, '+');
}

TEST_F(TraceWriter, NullFormatShowsNoBox)
{
    set_trace_target("DLG");
    shown_boxes().clear();
    Calypso_Trace(nullptr);
    EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(TraceWriter, BoxesLeaveTheLineClassAlone)
{
    g_state.trace_last_class = '+';
    set_trace_target("DLG");
    Calypso_Trace("-x");
    Calypso_Trace("plain");
    EXPECT_EQ(g_state.trace_last_class, '+');
    EXPECT_EQ(shown_boxes().size(), 3u);
}

TEST_F(TraceWriter, PercentInTheTextIsWrittenAsIs)
{
    trace_to("t.log");
    Calypso_Trace("%s", "100%d %s");
    EXPECT_EQ(read("t.log"), "\n100%d %s");
}

TEST_F(TraceWriter, FileIsOpenedPerMessage)
{
    trace_to("t.log");
    Calypso_Trace("one");
    fs::remove("t.log");
    Calypso_Trace("two");
    EXPECT_EQ(read("t.log"), "\ntwo");
}

TEST_F(TraceWriter, UnopenableFileDropsTheMessageAndKeepsTheClass)
{
    fs::create_directory("locked");
    set_trace_target("locked");  // a directory cannot be opened for appending
    g_state.trace_last_class = '-';
    Calypso_Trace("+lost");
    EXPECT_EQ(g_state.trace_last_class, '-');
    EXPECT_TRUE(fs::is_empty("locked"));
}

TEST_F(TraceWriter, ForeignMessageLongerThanTheBufferIsCut)
{
    trace_to("t.log");
    const std::string huge(1000, 'z');
    Calypso_Trace("%s", huge.c_str());
    const std::string text = read("t.log");
    ASSERT_GT(text.size(), 1u);
    EXPECT_EQ(text[0], '\n');
    EXPECT_LT(text.size(), huge.size());
    EXPECT_EQ(text.substr(1), std::string(text.size() - 1, 'z'));
}

TEST_F(TraceWriter, FrameDumpIsOneLineAfterItsHead)
{
    trace_to("t.log");
    const uint8_t bytes[] = {0x94, 0xA4};
    talvo::trace_frame("TALVO_Calypso_Exchange: ", "Card< ", bytes);
    EXPECT_EQ(read("t.log"), "\nTALVO_Calypso_Exchange: \nCard< 94 A4 \n\n");
}

// A frame as separate messages: head, direction, "_%02X " per byte, "\n".
// Whatever trace_frame writes must be exactly what these write.
void frame_by_messages(const char *head, const char *direction, const std::vector<uint8_t> &bytes)
{
    Calypso_Trace("%s", head);
    Calypso_Trace("%s", direction);
    for (const uint8_t byte : bytes)
        Calypso_Trace("_%02X ", byte);
    Calypso_Trace("\n");
}

// Points the writer at another target without the target messages.
void point_at(const std::string &target)
{
    g_state.trace_target = {};
    target.copy(g_state.trace_target.data(), g_state.trace_target.size() - 1);
}

// Runs the same steps twice, in two directories, once with trace_frame and
// once with the frame as separate messages.
class FrameDump : public TraceWriter {
protected:
    template <typename Steps>
    void run_both(Steps steps)
    {
        for (const bool whole : {true, false}) {
            const fs::path dir = whole ? "whole" : "messages";
            fs::create_directory(dir);
            fs::current_path(dir);
            g_state = talvo::CalypsoState{};
            const auto frame = [whole](const char *head, const char *direction,
                                       const std::vector<uint8_t> &bytes) {
                if (whole)
                    talvo::trace_frame(head, direction, bytes);
                else
                    frame_by_messages(head, direction, bytes);
            };
            steps(frame);
            (whole ? whole_class_ : messages_class_) = g_state.trace_last_class;
            fs::current_path(dir_);
        }
    }

    // Every file the two runs wrote, with the same name and the same bytes.
    void expect_same_files()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator("messages"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        ASSERT_FALSE(names.empty());
        for (const std::string &name : names)
            EXPECT_EQ(read("whole/" + name), read("messages/" + name)) << name;
        EXPECT_EQ(std::count_if(fs::directory_iterator("whole"), fs::directory_iterator(),
                                [](const auto &entry) { return entry.is_regular_file(); }),
                  static_cast<long>(names.size()));
        EXPECT_EQ(whole_class_, messages_class_);
    }

    char whole_class_ = 0;
    char messages_class_ = 0;
};

// Each line class before the frame, in the head and in the direction, and
// frames from empty to longer than the writer's buffer.
TEST_F(FrameDump, WritesWhatItsMessagesWouldOnEveryLineClass)
{
    const std::vector<const char *> before = {"+p", "-p", ".p", ":p", ">p", "_p", "p", "", nullptr};
    const std::vector<const char *> heads =
        {"TALVO_Calypso_Exchange: ", "+h", "-h", ".h", ":h", ">h", "_h", ""};
    const std::vector<const char *> directions = {"Card< ", "+d", "-d", ">d", "_d", ""};
    std::vector<uint8_t> longest(400);
    for (std::size_t i = 0; i < longest.size(); ++i)
        longest[i] = static_cast<uint8_t>(i * 7);
    const std::vector<std::vector<uint8_t>> frames = {{}, {0x00, 0x9F, 0xFF}};
    const std::string long_head(300, 'H');  // cut as the line buffer cuts it

    run_both([&](const auto &frame) {
        point_at("t.log");
        for (const char *previous : before)
            for (const char *head : heads)
                for (const char *direction : directions)
                    for (const auto &bytes : frames) {
                        Calypso_Trace(previous == nullptr ? nullptr : "%s", previous);
                        frame(head, direction, bytes);
                        Calypso_Trace("+after");  // shows the class the frame left
                    }
        frame("TALVO_Calypso_Exchange: ", "Card> ", longest);
        frame(long_head.c_str(), long_head.c_str(), frames[1]);
        // A class left open by an earlier frame meets the next one.
        g_state.trace_last_class = '+';
        frame("+h", "+d", frames[1]);
    });
    expect_same_files();
}

TEST_F(FrameDump, WritesWhatItsMessagesWouldAcrossChangesOfTarget)
{
    fs::create_directories("whole/locked");
    fs::create_directories("messages/locked");
    const std::vector<uint8_t> bytes = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    run_both([&](const auto &frame) {
        set_trace_target("a.log");
        frame("TALVO_Calypso_Exchange: ", "Card< ", bytes);
        Calypso_Trace("+open");
        set_trace_target("b.log");
        frame("TALVO_CalypsoSam_Exchange: ", "SAM > ", bytes);
        // The class survives a change of target made without messages.
        Calypso_Trace("-x");
        point_at("c.log");
        frame("-h", "-d", bytes);
        // An unopenable target drops the whole frame and keeps the class.
        Calypso_Trace("+y");
        point_at("locked");
        frame("z", "z", bytes);
        point_at("c.log");
        frame("+h", "+d", bytes);
    });
    expect_same_files();
}

TEST_F(FrameDump, WritesWhatItsMessagesWouldToAStream)
{
    const std::vector<uint8_t> bytes = {0x90, 0x00};
    std::string out[2];
    for (const bool whole : {true, false}) {
        g_state = talvo::CalypsoState{};
        testing::internal::CaptureStdout();
        set_trace_target("stdout");
        Calypso_Trace("+a");
        if (whole)
            talvo::trace_frame("TALVO_Calypso_Exchange: ", "Card> ", bytes);
        else
            frame_by_messages("TALVO_Calypso_Exchange: ", "Card> ", bytes);
        Calypso_Trace("+b");
        out[whole] = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[1],
              "\nTrace file set to stdout\n+a\nTALVO_Calypso_Exchange: \nCard> 90 00 \n\n\n+b");
}

TEST_F(FrameDump, ShowsABoxPerMessage)
{
    set_trace_target("DLG");
    shown_boxes().clear();
    const uint8_t bytes[] = {0x90, 0x00};
    talvo::trace_frame("TALVO_CalypsoSam_Exchange: ", "SAM > ", bytes);
    EXPECT_EQ(shown_boxes(),
              (std::vector<ShownBox>{box("TALVO_CalypsoSam_Exchange: "), box("SAM > "), box("_90 "),
                                     box("_00 "), box("\n")}));
}

#if defined(TALVO_HAVE_INOTIFY)
// The opens of t.log in the current directory that the kernel reports while
// `traces` runs, or -1 without inotify. Closes are watched too: the kernel
// merges identical events in a row, and an open is always followed by its
// close.
template <typename Traces>
int opens_of_the_file(Traces traces)
{
    const int watch = inotify_init1(IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, ".", IN_OPEN | IN_CLOSE) < 0)
        return -1;
    traces();
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            opens += (event->mask & IN_OPEN) != 0 && event->len > 0 &&
                     std::string(event->name) == "t.log";
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(watch);
    return opens;
}

TEST_F(FrameDump, OpensItsFileOnce)
{
    if (opens_of_the_file([] {}) < 0)
        GTEST_SKIP() << "no inotify here";
    trace_to("t.log");
    const std::vector<uint8_t> bytes(40, 0x5A);
    EXPECT_EQ(opens_of_the_file(
                  [&] { talvo::trace_frame("TALVO_Calypso_Exchange: ", "Card> ", bytes); }),
              1);
    // Any other message still opens the file for itself, as the dump's
    // messages did one by one.
    EXPECT_EQ(opens_of_the_file([] {
                  Calypso_Trace("one");
                  Calypso_Trace("_two");
              }),
              2);
    EXPECT_EQ(opens_of_the_file(
                  [&] { frame_by_messages("TALVO_Calypso_Exchange: ", "Card> ", bytes); }),
              43);
}
#endif  // Counting opens takes Linux's inotify: left out elsewhere (Windows).

}  // namespace
