// talvosim-vpcd --taps through a real pcscd: a plain PC/SC client
// (SCardGetStatusChange on the card's reader, SCardTransmit) sees each tap's
// card arrive and leave, by its time or right after its last APDU; the
// server ends after the last gap, the SAM's reader empty then too.
//
// Run by with_pcscd.sh; TALVOSIM_VPCD is the server's path.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cardsim/image/card_image.h"
#include "talvolink.h"

// Plays a schedule of two cards through a spawned server and checks the run from three sides: a
// PC/SC client, the driver's reader list, and the log and images the server leaves on disk. The
// fixture writes the card images and the schedule into a temporary folder, and the server then
// runs at its own pace. The test has to keep step with it, waiting for each arrival and each
// departure in turn. The log and the saved images are looked at only after the server has exited.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char *kCardReader = "Virtual PCD 00 00";
constexpr const char *kSamReader = "Virtual PCD 00 01";
constexpr DWORD kGuardMs = 30000;  // a change that should come and does not fails the test

const Bytes kGetUid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
// The 0x08 is the length of the name that follows, eight characters; the two must change together.
const Bytes kSelectApplication = {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T',
                                  'I',  'C',  '.',  'I',  'C',  'A', 0x00};
const Bytes kReadEnvironment = {0x94, 0xB2, 0x01, 0x3C, 0x1D};

// A PC/SC client of the card's reader.
class Client {
public:
    // EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    Client() { EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_), 0); }
    ~Client() { SCardReleaseContext(ctx_); }

    // Waits, as any PC/SC program does, until the card's reader has a card
    // or has none.
    bool wait_for(bool present)
    {
        SCARD_READERSTATE state{};
        state.szReader = kCardReader;
        // UNAWARE makes the first call return at once with the present state, so a card already
        // there, or already gone, is noticed without a new event.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (SCardGetStatusChange(ctx_, kGuardMs, &state, 1) != SCARD_S_SUCCESS)
                return false;
            const bool has = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (has == present)
                return true;
            // Handing back the state just seen makes the next call block until something differs
            // from it; left at UNAWARE, the loop would spin.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        }
        return false;
    }

    // Connects to the card, sends the APDUs and gives their answers.
    std::vector<Bytes> transmit(const std::vector<Bytes> &apdus)
    {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        std::vector<Bytes> answers;
        if (SCardConnect(ctx_, kCardReader, SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                         &protocol) != SCARD_S_SUCCESS)
            return answers;
        const SCARD_IO_REQUEST *pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        for (const Bytes &apdu : apdus) {
            // Room for the longest short answer: 256 data bytes and the 2 status bytes.
            std::array<uint8_t, 258> buf{};
            DWORD len = buf.size();
            // The first failed exchange ends the loop, so the number of answers tells how many
            // APDUs got through before the card left. A failed connection gives none.
            if (SCardTransmit(card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr,
                              buf.data(), &len) != SCARD_S_SUCCESS)
                break;
            answers.emplace_back(buf.begin(), buf.begin() + len);
        }
        // Leaves the card as it is, without a reset or power-down, so that its departure is the
        // schedule's doing.
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        return answers;
    }

private:
    SCARDCONTEXT ctx_ = 0;
};

// The status word, the answer's last two bytes. A shorter answer gives an empty result, which
// fails the comparison instead of reading out of bounds.
Bytes sw(const Bytes &answer)
{
    return answer.size() >= 2 ? Bytes(answer.end() - 2, answer.end()) : Bytes{};
}

// Asks through the driver, not the test's own PC/SC context. A failed listing or an unlisted
// reader counts as no card.
bool has_card(const char *reader)
{
    std::array<talvolink_reader_info, 8> readers{};
    // In: the array's capacity; out: the number of readers filled in.
    uint16_t count = readers.size();
    if (TALVOLINK_ListReaders("pcsc", readers.data(), &count) != 0)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (std::string_view(readers[i].name) == reader)
            return readers[i].card_present != 0;
    return false;
}

class VpcdTaps : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("TALVOSIM_VPCD") == nullptr)
            GTEST_SKIP() << "TALVOSIM_VPCD is not set";
        dir_ = fs::temp_directory_path() / "talvo_vpcd_taps_pcsc";
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        talvolink::sim::CardImage image = talvolink::sim::default_card_image();
        write("card.json", talvolink::sim::card_image_json(image));
        // The two images differ only in the serial number, whose last four bytes come back as the
        // UID and so tell the taps apart.
        image.serial = {0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
        write("other.json", talvolink::sim::card_image_json(image));
    }
    void TearDown() override
    {
        // Zero means no server is left to end; kill with pid 0 would signal the test's own process
        // group.
        if (pid_ != 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    void write(const std::string &name, const std::string &text) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // Returns once the process is spawned, before any card is present; the caller waits for the
    // first arrival itself.
    bool start(const std::string &schedule)
    {
        write("taps.txt", schedule);
        std::vector<std::string> args = {std::getenv("TALVOSIM_VPCD"), "--taps",
                                         (dir_ / "taps.txt").string(), "--tap-log",
                                         (dir_ / "taps.log").string()};
        // The pointers lead into the strings of args, so args must be complete before they are
        // taken and must outlive the spawn.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }

    // The server's exit status, once it ends by itself.
    int wait_for_exit()
    {
        int status = 0;
        // Polls every 50 ms, up to 600 times for the 30 s guard, so a server that hangs fails the
        // test instead of blocking it.
        for (DWORD waited = 0; waited < kGuardMs; waited += 50) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped here, so TearDown must not signal this pid again. After a
                // timeout pid_ stays set and TearDown ends the server.
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    // The tap log, its times masked.
    std::vector<std::string> log() const
    {
        std::ifstream in(dir_ / "taps.log");
        std::vector<std::string> lines;
        const std::regex time("^[0-9]+ ");
        // Only the leading digits vary between runs: "123 tap 1 leave 1" becomes "NS tap 1 leave
        // 1".
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::regex_replace(line, time, "NS "));
        return lines;
    }

    fs::path dir_;
    pid_t pid_ = 0;
};

TEST_F(VpcdTaps, APcscClientSeesEachCardComeAndGo)
{
    // Each tap line gives image, stay and gap: the first card stays for 1500 ms, the second until
    // it has answered 2 APDUs.
    ASSERT_TRUE(start("save out\ncard.json 1500ms 1500ms\nother.json 2apdus 1500ms\n"));
    Client client;

    ASSERT_TRUE(client.wait_for(true)) << "tap 1 arrives";
    const std::vector<Bytes> first = client.transmit({kGetUid, kSelectApplication});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (Bytes{0xC4, 0x7E, 0x15, 0xA9, 0x90, 0x00}));
    EXPECT_EQ(sw(first[1]), (Bytes{0x90, 0x00}));
    ASSERT_TRUE(client.wait_for(false)) << "tap 1 leaves when its time is up";

    ASSERT_TRUE(client.wait_for(true)) << "tap 2 arrives";
    const std::vector<Bytes> second =
        client.transmit({kGetUid, kSelectApplication, kReadEnvironment, kReadEnvironment});
    // Four commands are sent and three answered: the UID request does not count towards the 2
    // APDUs, so the selection and the first read use them up and the second read fails.
    ASSERT_EQ(second.size(), 3u) << "the card left right after its 2nd APDU";
    EXPECT_EQ(second[0], (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x90, 0x00}));
    EXPECT_EQ(sw(second[1]), (Bytes{0x90, 0x00}));
    EXPECT_EQ(sw(second[2]), (Bytes{0x90, 0x00}));
    ASSERT_TRUE(client.wait_for(false)) << "tap 2 leaves";

    EXPECT_EQ(wait_for_exit(), 0) << "the server ends after the last gap";
    // pcscd may notice the dropped link a little after the process ends, so the SAM's reader gets
    // up to 5 s to become empty.
    for (int i = 0; i < 100 && has_card(kSamReader); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(has_card(kSamReader)) << "the SAM went with the server";
    EXPECT_FALSE(has_card(kCardReader));

    // The leave lines carry the APDU count, again without the UID request: 1 for the first tap's
    // lone selection, 2 for the second tap.
    EXPECT_EQ(log(), (std::vector<std::string>{"NS tap 1 arrive card.json", "NS tap 1 first-apdu",
                                               "NS tap 1 leave 1", "NS tap 2 arrive other.json",
                                               "NS tap 2 first-apdu", "NS tap 2 leave 2"}));
    talvolink::sim::CardImage saved;
    std::string error;
    // Loading the saved image shows that it is complete enough to parse, not merely that a file
    // was created.
    EXPECT_TRUE(
        talvolink::sim::load_card_image((dir_ / "out/other.json").string().c_str(), saved, error))
        << error;
    EXPECT_TRUE(fs::exists(dir_ / "out/card.json"));
}

}  // namespace
