// Tap schedules as text: what the parser takes, what it refuses and why
// (the exact detail), and the timeline that says which tap is due, on a
// clock of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cardsim/image/card_image.h"
#include "cardsim/image/tap_schedule.h"
#include "fifo_feeder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvolink::sim::TapClock;
using talvolink::sim::TapSchedule;
using talvolink::sim::TapTimeline;
using Event = TapTimeline::Event;

// A directory of the test's own with two card images, card.json and
// sub/card.json (the built-in card), and a directory out/.
class TapFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("talvo_sim_taps_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        fs::create_directories(dir_ / "out");
        const std::string image =
            talvolink::sim::card_image_json(talvolink::sim::default_card_image());
        write("card.json", image);
        write("sub/card.json", image);
        write("bad.json", "{\"revision\": 4}");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).generic_string(); }

    std::string write(const std::string &name, const std::string &text) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return path(name);
    }

    // The schedule's text parsed as taps.txt in the directory.
    bool parse(const std::string &text, TapSchedule &out, std::string &error) const
    {
        return talvolink::sim::parse_tap_schedule(text, path("taps.txt"), out, error);
    }

    fs::path dir_;
};

TEST_F(TapFiles, RefusedLinesSayWhereAndWhy)
{
    struct Case {
        const char *text;
        std::string detail;  // after "taps DIR/taps.txt:"
    };
    const std::string card_image = "card image " + path("missing.json");
    const Case cases[] = {
        {"card.json 300ms\n", "1: expected IMAGE STAY GAP or save DIR"},
        {"card.json 300ms 1s 2s\n", "1: expected IMAGE STAY GAP or save DIR"},
        {"# a comment\n\ncard.json 3x 1s\n",
         "3: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): 3x"},
        {"card.json 1.5s 1s\n",
         "1: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): 1.5s"},
        {"card.json -5ms 1s\n",
         "1: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): -5ms"},
        {"card.json ms 1s\n",
         "1: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): ms"},
        {"card.json 300MS 1s\n",
         "1: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): 300MS"},
        {"card.json 0ms 1s\n", "1: stay: out of range (1ms to 86400s): 0ms"},
        {"card.json 86401s 1s\n", "1: stay: out of range (1ms to 86400s): 86401s"},
        {"card.json 86400001ms 1s\n", "1: stay: out of range (1ms to 86400s): 86400001ms"},
        {"card.json 99999999999999999999ms 1s\n",
         "1: stay: out of range (1ms to 86400s): 99999999999999999999ms"},
        {"card.json 0apdus 1s\n", "1: stay: out of range (1 to 65535 APDUs): 0apdus"},
        {"card.json 65536apdus 1s\n", "1: stay: out of range (1 to 65535 APDUs): 65536apdus"},
        {"card.json 9apdus/ 1s\n", "1: stay: bound: not a duration (300ms, 2s): 9apdus/"},
        {"card.json 9apdus/9apdus 1s\n",
         "1: stay: bound: not a duration (300ms, 2s): 9apdus/9apdus"},
        {"card.json 9apdus/0ms 1s\n", "1: stay: bound: out of range (1ms to 86400s): 9apdus/0ms"},
        {"card.json 9apdus/86401s 1s\n",
         "1: stay: bound: out of range (1ms to 86400s): 9apdus/86401s"},
        {"card.json 1s/2s 1s\n",
         "1: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): 1s/2s"},
        {"card.json 0apdus/1s 1s\n", "1: stay: out of range (1 to 65535 APDUs): 0apdus/1s"},
        {"card.json 1s 2apdus\n", "1: gap: not a duration (500ms, 2s): 2apdus"},
        {"card.json 1s 0s\n", "1: gap: out of range (1ms to 86400s): 0s"},
        {"card.json 1s 1s\nmissing.json 1s 1s\n",
         "2: " + card_image + ": cannot be read: No such file or directory"},
        {"bad.json 1s 1s\n", "1: card image " + path("bad.json") + ": revision: must be 1 to 3"},
        {"save\n", "1: expected save DIR"},
        {"save out more\n", "1: expected save DIR"},
        {"save none\n", "1: save none: not a directory"},
        {"save card.json\n", "1: save card.json: not a directory"},
        {"card.json 1s 1s\nsave out\n", "2: save: only one, before the first tap"},
        {"save out\nsave out\n", "2: save: only one, before the first tap"},
        {"save out\nsub/card.json 1s 1s\ncard.json 1s 1s\n", "3: card.json: saved to " +
                                                                 path("out/card.json") + ", as " +
                                                                 path("sub/card.json") + " is"},
    };
    for (const Case &c : cases) {
        TapSchedule schedule;
        std::string error;
        EXPECT_FALSE(parse(c.text, schedule, error)) << c.text;
        EXPECT_EQ(error, "taps " + path("taps.txt") + ":" + c.detail) << c.text;
        EXPECT_TRUE(schedule.taps.empty()) << "left as it was: " << c.text;
    }
}

TEST_F(TapFiles, AScheduleWithoutTapsOrFileIsRefused)
{
    for (const char *text : {"", "\n\n", "# nothing\n", "save out\n"}) {
        TapSchedule schedule;
        std::string error;
        EXPECT_FALSE(parse(text, schedule, error)) << text;
        EXPECT_EQ(error, "taps " + path("taps.txt") + ": no taps") << text;
    }
    TapSchedule schedule;
    std::string error;
    EXPECT_FALSE(talvolink::sim::load_tap_schedule(path("none.txt"), schedule, error));
    EXPECT_EQ(error, "taps " + path("none.txt") + ": cannot be read: No such file or directory");
}

TEST_F(TapFiles, TapsStaysGapsAndTheSameCardUnderEverySpelling)
{
    const std::string absolute = path("card.json");
    const std::string text = "# the queue\r\n"
                             "\n"
                             "card.json 300ms 500ms\n"
                             "  ./card.json\t9apdus 2s   # pulled after its 9th APDU\r\n"
                             "\n"
                             "sub/../sub/card.json 1apdu 1ms\n" +
                             absolute +
                             " 86400s 86400000ms\n"
                             "sub/x/../../card.json 2s 1s\n"
                             "card.json 9apdus/5s 1s\n"
                             "card.json 1apdu/86400s 1s";
    TapSchedule schedule;
    std::string error;
    ASSERT_TRUE(parse(text, schedule, error)) << error;
    ASSERT_EQ(schedule.cards.size(), 2u);
    EXPECT_EQ(schedule.cards[0].path, path("card.json"));
    EXPECT_EQ(schedule.cards[1].path, path("sub/card.json"));
    EXPECT_EQ(schedule.cards[0].save_path, "") << "no save line";
    EXPECT_EQ(schedule.cards[1].save_path, "");

    struct Expected {
        std::size_t card;
        std::string image;
        std::chrono::milliseconds stay;
        uint32_t apdus;
        std::chrono::milliseconds gap;
        int line;
    };
    const std::vector<Expected> expected = {
        {0, "card.json", 300ms, 0, 500ms, 3},
        {0, "./card.json", 10s, 9, 2000ms, 4},  // an APDU stay's bound: 10 s unless given
        {1, "sub/../sub/card.json", 10s, 1, 1ms, 6},
        {0, absolute, 86400000ms, 0, 86400000ms, 7},
        {0, "sub/x/../../card.json", 2000ms, 0, 1000ms, 8},
        {0, "card.json", 5s, 9, 1000ms, 9},
        {0, "card.json", 86400s, 1, 1000ms, 10},
    };
    ASSERT_EQ(schedule.taps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &tap = schedule.taps[i];
        EXPECT_EQ(tap.card, expected[i].card) << i;
        EXPECT_EQ(tap.image, expected[i].image) << i;
        EXPECT_EQ(tap.stay, expected[i].stay) << i;
        EXPECT_EQ(tap.apdus, expected[i].apdus) << i;
        EXPECT_EQ(tap.gap, expected[i].gap) << i;
        EXPECT_EQ(tap.line, expected[i].line) << i;
    }
}

TEST_F(TapFiles, TheFileIsReadFromItsPath)
{
    const std::string file = write("taps.txt", "save out\ncard.json 2apdus 10ms\n");
    TapSchedule schedule;
    std::string error;
    ASSERT_TRUE(talvolink::sim::load_tap_schedule(file, schedule, error)) << error;
    ASSERT_EQ(schedule.taps.size(), 1u);
    EXPECT_EQ(schedule.taps[0].apdus, 2u);
    EXPECT_EQ(schedule.cards[0].save_path, path("out/card.json"));
}

// One file is one card, whatever path names it: a link to it too.
TEST_F(TapFiles, TheSameFileByAnyPathIsOneCard)
{
    std::vector<std::string> lines = {"card.json", "./card.json", path("card.json")};
#if !defined(_WIN32)
    fs::create_symlink("card.json", dir_ / "link.json");
    fs::create_symlink(dir_ / "sub", dir_ / "dir");
    fs::create_hard_link(dir_ / "sub/card.json", dir_ / "hard.json");
    lines.insert(lines.end(), {"link.json", "dir/card.json", "sub/card.json", "hard.json"});
#endif
    std::string text;
    for (const std::string &line : lines)
        text += line + " 1s 1s\n";
    TapSchedule schedule;
    std::string error;
    ASSERT_TRUE(parse(text, schedule, error)) << error;
#if !defined(_WIN32)
    ASSERT_EQ(schedule.cards.size(), 2u);
    EXPECT_EQ(schedule.cards[1].path, path("dir/card.json")) << "its first path";
    const std::vector<std::size_t> cards = {0, 0, 0, 0, 1, 1, 1};
#else
    ASSERT_EQ(schedule.cards.size(), 1u);
    const std::vector<std::size_t> cards = {0, 0, 0};
#endif
    EXPECT_EQ(schedule.cards[0].path, path("card.json"));
    ASSERT_EQ(schedule.taps.size(), cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i)
        EXPECT_EQ(schedule.taps[i].card, cards[i]) << lines[i];
}

TEST_F(TapFiles, AtMost256ImageFiles)
{
    const std::string image = talvolink::sim::card_image_json(talvolink::sim::default_card_image());
    fs::create_directories(dir_ / "many");
    std::string text;
    for (int i = 0; i <= 256; ++i) {
        const std::string name = "many/" + std::to_string(i) + ".json";
        write(name, image);
        text += name + " 1ms 1ms\ncard.json 1ms 1ms\n";
        if (i == 254) {
            TapSchedule schedule;
            std::string error;
            EXPECT_TRUE(parse(text, schedule, error)) << error;
            EXPECT_EQ(schedule.cards.size(), 256u);
        }
    }
    TapSchedule schedule;
    std::string error;
    EXPECT_FALSE(parse(text, schedule, error));
    EXPECT_EQ(error, "taps " + path("taps.txt") + ":511: card image " + path("many/255.json") +
                         ": more than 256 card images in one schedule");
}

TEST_F(TapFiles, OnlyRegularFilesAreRead)
{
    std::vector<std::string> paths = {path("sub")};
#if !defined(_WIN32)
    paths.push_back("/dev/null");
    const FifoFeeder schedule_fifo(path("taps.fifo"), "card.json 1s 1s\n");
    const FifoFeeder image_fifo(path("card.fifo"), talvolink::sim::card_image_json(
                                                       talvolink::sim::default_card_image()));
    ASSERT_TRUE(schedule_fifo.made() && image_fifo.made());
    paths.push_back(path("taps.fifo"));
#endif
    for (const std::string &file : paths) {
        TapSchedule schedule;
        std::string error;
        EXPECT_FALSE(talvolink::sim::load_tap_schedule(file, schedule, error));
        EXPECT_EQ(error, "taps " + file + ": not a regular file");
    }
    std::vector<std::string> images = {"sub"};
#if !defined(_WIN32)
    images.insert(images.end(), {"/dev/null", "card.fifo"});
#endif
    for (const std::string &image : images) {
        TapSchedule schedule;
        std::string error;
        EXPECT_FALSE(parse("card.json 1s 1s\n" + image + " 1s 1s\n", schedule, error));
        EXPECT_EQ(error, "taps " + path("taps.txt") + ":2: card image " +
                             (image.starts_with("/") ? image : path(image)) +
                             ": not a regular file");
    }
}

// The timeline, looked at on a clock of the test's own.
class Timeline : public TapFiles {
protected:
    TapSchedule schedule(const std::string &text)
    {
        TapSchedule s;
        std::string error;
        EXPECT_TRUE(parse(text, s, error)) << error;
        return s;
    }

    const TapClock::time_point t0_ = TapClock::time_point(1000s);
};

TEST_F(Timeline, TimeStaysAndGapsRunFromTheStart)
{
    const TapSchedule s = schedule("card.json 300ms 500ms\nsub/card.json 200ms 100ms\n");
    TapTimeline t(s, t0_);
    EXPECT_FALSE(t.in_field());
    EXPECT_EQ(t.next_change(), t0_);
    EXPECT_EQ(t.next_due(t0_ - 1ms), Event::none);
    EXPECT_EQ(t.next_due(t0_), Event::arrive);
    EXPECT_TRUE(t.in_field());
    EXPECT_EQ(t.tap(), 0u);
    EXPECT_EQ(t.next_due(t0_), Event::none);
    EXPECT_EQ(t.next_change(), t0_ + 300ms);
    EXPECT_FALSE(t.answered(t0_ + 10ms)) << "a time stay ends by time only";
    EXPECT_EQ(t.next_due(t0_ + 299ms), Event::none);
    EXPECT_EQ(t.next_due(t0_ + 300ms), Event::leave);
    EXPECT_FALSE(t.in_field());
    EXPECT_EQ(t.next_change(), t0_ + 800ms);
    EXPECT_EQ(t.next_due(t0_ + 799ms), Event::none);
    EXPECT_EQ(t.next_due(t0_ + 800ms), Event::arrive);
    EXPECT_EQ(t.tap(), 1u);
    EXPECT_EQ(t.next_change(), t0_ + 1000ms);
    EXPECT_EQ(t.next_due(t0_ + 1000ms), Event::leave);
    EXPECT_EQ(t.next_change(), t0_ + 1100ms);
    EXPECT_EQ(t.next_due(t0_ + 1100ms), Event::end);
    EXPECT_TRUE(t.over());
    EXPECT_EQ(t.next_change(), std::nullopt);
    EXPECT_EQ(t.next_due(t0_ + 10s), Event::none);
}

TEST_F(Timeline, LookedAtLateEveryChangeComesInTurn)
{
    const TapSchedule s = schedule("card.json 300ms 500ms\nsub/card.json 200ms 100ms\n");
    TapTimeline t(s, t0_);
    std::vector<Event> events;
    for (Event e = t.next_due(t0_ + 1h); e != Event::none; e = t.next_due(t0_ + 1h))
        events.push_back(e);
    EXPECT_EQ(events, (std::vector<Event>{Event::arrive, Event::leave, Event::arrive, Event::leave,
                                          Event::end}));
}

TEST_F(Timeline, AnApduStayEndsAtItsLastAnswer)
{
    const TapSchedule s = schedule("card.json 3apdus/10800s 500ms\ncard.json 1s 1s\n");
    TapTimeline t(s, t0_);
    EXPECT_EQ(t.next_due(t0_), Event::arrive);
    EXPECT_EQ(t.next_change(), t0_ + 3h) << "its bound";
    EXPECT_EQ(t.next_due(t0_ + 1h), Event::none);
    EXPECT_FALSE(t.answered(t0_ + 1h));
    EXPECT_FALSE(t.answered(t0_ + 1h));
    EXPECT_EQ(t.answered_count(), 2u);
    EXPECT_TRUE(t.answered(t0_ + 2h));
    EXPECT_EQ(t.next_change(), t0_ + 2h);
    EXPECT_EQ(t.next_due(t0_ + 2h), Event::leave);
    EXPECT_FALSE(t.answered(t0_ + 2h)) << "no card in the field";
    EXPECT_EQ(t.next_change(), t0_ + 2h + 500ms);
    EXPECT_EQ(t.next_due(t0_ + 2h + 500ms), Event::arrive);
    EXPECT_EQ(t.answered_count(), 0u);
}

// An APDU stay whose last APDU never comes (a program that sends fewer)
// ends at its bound: 10 s by default, or the line's.
TEST_F(Timeline, AnApduStayNeverReachedEndsAtItsBound)
{
    const TapSchedule s = schedule("card.json 9apdus 1s\ncard.json 2apdus/300ms 1s\n");
    TapTimeline t(s, t0_);
    EXPECT_EQ(t.next_due(t0_), Event::arrive);
    EXPECT_EQ(t.next_change(), t0_ + 10s);
    EXPECT_FALSE(t.answered(t0_ + 1s));
    EXPECT_EQ(t.next_due(t0_ + 10s - 1ms), Event::none);
    EXPECT_EQ(t.next_due(t0_ + 10s), Event::leave);
    EXPECT_EQ(t.next_change(), t0_ + 11s);
    EXPECT_EQ(t.next_due(t0_ + 11s), Event::arrive);
    EXPECT_EQ(t.next_change(), t0_ + 11300ms);
    EXPECT_FALSE(t.answered(t0_ + 11s));
    EXPECT_EQ(t.next_due(t0_ + 11300ms), Event::leave);
    EXPECT_EQ(t.answered_count(), 1u);
    EXPECT_EQ(t.next_due(t0_ + 12300ms), Event::end);
}

TEST_F(Timeline, ACardThatLeftEarlyStartsItsGap)
{
    const TapSchedule s = schedule("card.json 10s 500ms\ncard.json 3apdus 1s\n");
    TapTimeline t(s, t0_);
    EXPECT_EQ(t.next_due(t0_), Event::arrive);
    t.left(t0_ + 1s);
    EXPECT_EQ(t.next_due(t0_ + 1s), Event::leave);
    EXPECT_EQ(t.next_change(), t0_ + 1500ms);
    t.left(t0_ + 1200ms);
    EXPECT_EQ(t.next_change(), t0_ + 1500ms) << "out of the field already";
    EXPECT_EQ(t.next_due(t0_ + 1500ms), Event::arrive);
    t.left(t0_ + 2s);
    EXPECT_EQ(t.next_due(t0_ + 2s), Event::leave);
    EXPECT_EQ(t.next_due(t0_ + 3s), Event::end);
}

}  // namespace
