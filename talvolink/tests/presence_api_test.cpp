// The driver's waits through its C API (TALVOLINK_WaitForCard,
// TALVOLINK_CancelWait, TALVOLINK_WaitForReaderChange) on a backend of this
// test's own: the checks before a wait reaches its backend, and a cancel
// from another thread, one that finds no wait and one the backend misses.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "backend.h"
#include "talvolink.h"

namespace presence_test {
namespace {

using talvolink::Backend;
using talvolink::Context;
using talvolink::Status;

// A reader whose wait blocks until cancelled (or, if the cancel never comes,
// until kGiveUp, which the tests count as a failure: TALVOLINK_E_TIMEOUT).
// It may miss the next `missed` cancels, as a PC/SC wait misses a cancel
// that comes before it blocks.
struct FakeReader {
    static constexpr std::chrono::seconds kGiveUp{5};

    std::mutex mutex;
    std::condition_variable changed;
    int waits = 0;  // waits that reached the backend
    int cancels = 0;
    int missed = 0;
    bool blocked = false;
    bool cancelled = false;
    // What the last reader-change wait saw of the caller's list.
    uint16_t known_seen = 0;
    std::string first_name_seen;
    std::size_t room_seen = 0;

    Status wait(uint32_t timeout_ms)
    {
        std::unique_lock lock(mutex);
        ++waits;
        if (timeout_ms == 0)
            return TALVOLINK_E_TIMEOUT;
        blocked = true;
        changed.notify_all();
        const bool ended = changed.wait_for(lock, kGiveUp, [this] { return cancelled; });
        blocked = false;
        cancelled = false;
        return ended ? TALVOLINK_E_CANCELLED : TALVOLINK_E_TIMEOUT;
    }

    void cancel()
    {
        const std::lock_guard lock(mutex);
        ++cancels;
        if (missed > 0) {
            --missed;
            return;
        }
        if (blocked) {
            cancelled = true;
            changed.notify_all();
        }
    }

    void until_blocked()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return blocked; });
    }

    int reached()
    {
        const std::lock_guard lock(mutex);
        return waits;
    }
};

FakeReader fake;

Status fake_open(std::string_view, Context *ctx)
{
    *ctx = &fake;
    return 0;
}
Status fake_close(Context)
{
    return 0;
}
Status fake_set_config(Context, talvolink::Config)
{
    return 0;
}
Status fake_wait_for_card(Context, uint8_t, bool, uint32_t timeout_ms)
{
    return fake.wait(timeout_ms);
}
void fake_cancel_wait()
{
    fake.cancel();
}

// Two readers, "A" and "B"; a list that does not fit is refused unwritten.
Status fake_wait_for_reader_change(std::span<talvolink_reader_info> readers, uint16_t known,
                                   uint16_t &count, uint32_t timeout_ms)
{
    {
        const std::lock_guard lock(fake.mutex);
        fake.known_seen = known;
        fake.first_name_seen = known > 0 ? readers[0].name : "";
        fake.room_seen = readers.size();
    }
    if (timeout_ms != 0 && known == 0) {
        const Status s = fake.wait(timeout_ms);
        if (s != 0)
            return s;
    }
    count = 2;
    if (readers.size() < 2)
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < 2; ++i) {
        readers[i] = talvolink_reader_info{};
        readers[i].name[0] = static_cast<char>('A' + i);
    }
    return 0;
}

// A reader that cannot wait, and one that can; every other primitive
// missing (null) but the one a test calls.
Backend backend(const char *name, bool waits)
{
    Backend b{};
    b.name = name;
    b.open = &fake_open;
    b.close = &fake_close;
    b.set_config = &fake_set_config;
    if (waits) {
        b.wait_for_card = &fake_wait_for_card;
        b.cancel_wait = &fake_cancel_wait;
        b.wait_for_reader_change = &fake_wait_for_reader_change;
    }
    return b;
}

const Backend kWaiting = backend("fake", true);
const Backend kNotWaiting = backend("still", false);

const Backend *const kBackends[] = {&kWaiting, &kNotWaiting};

}  // namespace
}  // namespace presence_test

std::span<const talvolink::Backend *const> talvolink::backends()
{
    return presence_test::kBackends;
}

namespace presence_test {
namespace {

class Presence : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TALVOLINK_Open("fake"), 0);
        drain_pending();
    }
    void TearDown() override
    {
        drain_pending();
        TALVOLINK_Close();
    }

    // A cancel that a test left pending goes, so the next test starts clean.
    static void drain_pending() { TALVOLINK_WaitForCard(0, 1, 0); }
};

TEST(PresenceArguments, WaitsRefusedBeforeTheyReachTheBackend)
{
    TALVOLINK_Close();
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), TALVOLINK_E_NO_READER);
    EXPECT_EQ(TALVOLINK_WaitForCard(9, 9, 0), TALVOLINK_E_NO_READER) << "checked first";

    struct Row {
        int role;
        int present;
        int16_t status;
    };
    constexpr Row kRows[] = {
        {-1, 1, TALVOLINK_E_PARAMETER}, {5, 1, TALVOLINK_E_PARAMETER},
        {0, 2, TALVOLINK_E_PARAMETER},  {0, -1, TALVOLINK_E_PARAMETER},
        {4, 0, TALVOLINK_E_TIMEOUT},    {0, 1, TALVOLINK_E_TIMEOUT},
    };
    ASSERT_EQ(TALVOLINK_Open("fake"), 0);
    for (const Row &row : kRows) {
        const int before = fake.reached();
        EXPECT_EQ(TALVOLINK_WaitForCard(row.role, row.present, 0), row.status)
            << row.role << "/" << row.present;
        EXPECT_EQ(fake.reached(), before + (row.status == TALVOLINK_E_PARAMETER ? 0 : 1))
            << row.role << "/" << row.present;
    }
    ASSERT_EQ(TALVOLINK_Open("still"), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), TALVOLINK_E_NOT_SUPPORTED);
    TALVOLINK_Close();

    std::array<talvolink_reader_info, 2> readers{};
    uint16_t known = 0;
    uint16_t too_many = 3;
    const std::function<int16_t()> refused[] = {
        [&] { return TALVOLINK_WaitForReaderChange(nullptr, readers.data(), 2, &known, 0); },
        [&] { return TALVOLINK_WaitForReaderChange("fake", readers.data(), 2, nullptr, 0); },
        [&] { return TALVOLINK_WaitForReaderChange("fake", readers.data(), 2, &too_many, 0); },
        [&] { return TALVOLINK_WaitForReaderChange("fake", nullptr, 1, &known, 0); },
    };
    for (const auto &call : refused) {
        const int before = fake.reached();
        EXPECT_EQ(call(), TALVOLINK_E_PARAMETER);
        EXPECT_EQ(fake.reached(), before);
    }
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("other", readers.data(), 2, &known, 0),
              TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("still", readers.data(), 2, &known, 0),
              TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("fake", nullptr, 0, &known, 0),
              TALVOLINK_E_BUFFER_TOO_SMALL)
        << "no room: the backend says how many there are";
    EXPECT_EQ(known, 2);
}

// The caller's last list and the new one share the caller's buffer: the
// backend sees what the caller saw, and a list that does not fit leaves
// that buffer as it was.
TEST_F(Presence, ReaderChangeSeesTheCallersListInItsOwnBuffer)
{
    std::array<talvolink_reader_info, 3> readers{};
    std::strcpy(readers[0].name, "old");
    uint16_t known = 1;
    ASSERT_EQ(TALVOLINK_WaitForReaderChange("fake", readers.data(), 3, &known, 0), 0);
    EXPECT_EQ(fake.known_seen, 1);
    EXPECT_EQ(fake.first_name_seen, "old");
    EXPECT_EQ(fake.room_seen, 3U);
    EXPECT_EQ(known, 2);
    EXPECT_STREQ(readers[1].name, "B");

    std::strcpy(readers[0].name, "old");
    known = 1;
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("fake", readers.data(), 1, &known, 0),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(known, 2) << "how many there are";
    EXPECT_STREQ(readers[0].name, "old");
}

void TALVOLINK_CALL count_call(uint32_t, const char *, int16_t, void *context)
{
    ++*static_cast<uint32_t *>(context);
}

// Neither TALVOLINK_FailCall nor TALVOLINK_WatchCalls counts a wait.
TEST_F(Presence, WaitsAreNotTransportCalls)
{
    uint32_t watched = 0;
    ASSERT_EQ(TALVOLINK_WatchCalls(&count_call, &watched), 0);
    ASSERT_EQ(TALVOLINK_FailCall(1, TALVOLINK_E_MUTE), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), TALVOLINK_E_TIMEOUT);
    std::array<talvolink_reader_info, 2> readers{};
    uint16_t known = 0;
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("fake", readers.data(), 2, &known, 0), 0);
    EXPECT_EQ(watched, 0U);
    EXPECT_EQ(TALVO_SetConfig(1), TALVOLINK_E_MUTE) << "the fault is still the next call's";
    EXPECT_EQ(watched, 1U);
    TALVOLINK_WatchCalls(nullptr, nullptr);
}

// A cancel with no wait in progress: the next wait to begin returns
// TALVOLINK_E_CANCELLED without reaching the backend, whichever wait it is;
// one cancel ends one wait, however often it was asked for; a wait refused
// before it begins leaves it pending.
TEST_F(Presence, CancelWithNoWaitEndsTheNextOneAtOnce)
{
    std::array<talvolink_reader_info, 2> readers{};
    uint16_t known = 0;
    struct Row {
        const char *name;
        std::function<int16_t()> wait;
    };
    const Row rows[] = {
        {"card", [] { return TALVOLINK_WaitForCard(0, 1, TALVOLINK_WAIT_FOREVER); }},
        {"readers",
         [&] {
             known = 0;
             return TALVOLINK_WaitForReaderChange("fake", readers.data(), 2, &known,
                                                  TALVOLINK_WAIT_FOREVER);
         }},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TALVOLINK_CancelWait(), 0);
        EXPECT_EQ(TALVOLINK_CancelWait(), 0);
        EXPECT_EQ(TALVOLINK_WaitForCard(7, 1, 0), TALVOLINK_E_PARAMETER);
        const int before = fake.reached();
        EXPECT_EQ(row.wait(), TALVOLINK_E_CANCELLED) << row.name;
        EXPECT_EQ(fake.reached(), before) << row.name;
        EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), TALVOLINK_E_TIMEOUT)
            << row.name << ": the cancel was taken";
        EXPECT_EQ(fake.reached(), before + 1) << row.name;
    }
}

// From another thread, during the wait, and once more where the backend
// misses the first cancels: CancelWait asks again until the wait returned.
TEST_F(Presence, CancelFromAnotherThreadEndsTheWaitInProgress)
{
    for (const int missed : {0, 2}) {
        {
            const std::lock_guard lock(fake.mutex);
            fake.missed = missed;
            fake.cancels = 0;
        }
        std::thread canceller([] {
            fake.until_blocked();
            TALVOLINK_CancelWait();
        });
        EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, TALVOLINK_WAIT_FOREVER), TALVOLINK_E_CANCELLED)
            << missed << " missed";
        canceller.join();
        EXPECT_GT(fake.cancels, missed);
        const int before = fake.reached();
        EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), TALVOLINK_E_TIMEOUT)
            << "nothing left pending: the wait reaches the backend";
        EXPECT_EQ(fake.reached(), before + 1);
    }
}

// A cancel racing the wait's start: pending or in progress, it ends that
// wait and no other.
TEST_F(Presence, CancelRacingTheWaitsStartEndsThatWait)
{
    for (int i = 0; i < 50; ++i) {
        std::thread canceller([] { TALVOLINK_CancelWait(); });
        EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, TALVOLINK_WAIT_FOREVER), TALVOLINK_E_CANCELLED)
            << "round " << i;
        canceller.join();
        EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), TALVOLINK_E_TIMEOUT) << "round " << i;
    }
}

}  // namespace
}  // namespace presence_test
