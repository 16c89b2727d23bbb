// The driver's C API: open and close, the no-reader and argument checks that
// every backend shares, and the status texts.
#include <cstring>
#include <functional>
#include <string>

#include "argument_cases.h"
#include "driver_support.h"

namespace driver_test {
namespace {

// Carries no expected status: the same rows are run in different reader states, and each loop
// supplies the answer it expects.
struct TransportCall {
    const char *name;
    std::function<int16_t()> call;
};

// Every transport function, called with sound arguments.
std::vector<TransportCall> sound_calls()
{
    // These are static because the returned lambdas use them after this function has ended; being
    // static, they need no capture.
    static Id id{};
    static std::array<uint8_t, 300> buffer{};
    static uint16_t len = 0;
    static const std::array<uint8_t, 6> frame = {0x00, 0x0B, 0x3F, 0x80, 0xCC, 0xCC};
    return {
        {"SetConfig", [] { return TALVO_SetConfig(2); }},
        {"WriteRCRegister", [] { return TALVO_WriteRCRegister(0x17, 0x23); }},
        {"ControlRF", [] { return TALVO_ControlRF(1); }},
        {"B_SelectAny", [] { return TALVO_B_SelectAny(0, id.data()); }},
        {"TclB_Attrib", [] { return TALVO_TclB_Attrib(id.data(), 0xFF); }},
        {"TclB_Halt", [] { return TALVO_TclB_Halt(id.data()); }},
        {"Tcl_Exchange",
         [] {
             // Set inside the lambda, at each run, because the driver may have replaced it with a
             // received count the time before. The capacities used here, 300, 64 and 128, all fit
             // the 300-byte buffer.
             len = 300;
             return TALVO_Tcl_Exchange(0xFF, kSelectApplication.data(), 14, buffer.data(), &len);
         }},
        {"Tcl_Deselect", [] { return TALVO_Tcl_Deselect(0xFF); }},
        {"Card_PowerUp_Auto",
         [] {
             len = 64;
             return TALVO_Card_PowerUp_Auto(1, buffer.data(), &len);
         }},
        {"Card_Exchange",
         [] {
             len = 300;
             return TALVO_Card_Exchange(1, kSamGetChallenge.data(), 5, buffer.data(), &len);
         }},
        {"Card_PowerDown", [] { return TALVO_Card_PowerDown(1); }},
        {"B_Exchange",
         [] {
             len = 128;
             return TALVO_B_Exchange(frame.data(), 6, buffer.data(), &len, 1, 0x8000);
         }},
    };
}

// Every pointer argument of the transport functions, one at a time null.
std::vector<TransportCall> null_calls()
{
    // Separate from the buffer in sound_calls, so running one list does not disturb the other.
    static std::array<uint8_t, 300> buffer{};
    // Must not be 0: a null answer buffer of capacity 0 counts as an empty one and is accepted, so
    // the rows with a null answer would no longer be refused. The lambdas do not set it again,
    // since none of these calls is expected to get far enough to write a count.
    static uint16_t len = 300;
    // Captured by value, as a pointer: the lambdas keep a copy of the address after this local is
    // gone.
    const uint8_t *cmd = kSamGetChallenge.data();
    // Everything except the null is within the contract, so the null is the only ground for a
    // refusal. The B_Exchange rows reuse the 5-byte command as a frame, which is above the minimum
    // of 4.
    return {
        {"B_SelectAny id", [] { return TALVO_B_SelectAny(0, nullptr); }},
        {"TclB_Attrib id", [] { return TALVO_TclB_Attrib(nullptr, 0xFF); }},
        {"TclB_Halt id", [] { return TALVO_TclB_Halt(nullptr); }},
        {"Tcl_Exchange cmd",
         [] { return TALVO_Tcl_Exchange(0xFF, nullptr, 5, buffer.data(), &len); }},
        {"Tcl_Exchange ans", [cmd] { return TALVO_Tcl_Exchange(0xFF, cmd, 5, nullptr, &len); }},
        {"Tcl_Exchange len",
         [cmd] { return TALVO_Tcl_Exchange(0xFF, cmd, 5, buffer.data(), nullptr); }},
        {"PowerUp atr", [] { return TALVO_Card_PowerUp_Auto(1, nullptr, &len); }},
        {"PowerUp len", [] { return TALVO_Card_PowerUp_Auto(1, buffer.data(), nullptr); }},
        {"Card_Exchange cmd",
         [] { return TALVO_Card_Exchange(1, nullptr, 5, buffer.data(), &len); }},
        {"Card_Exchange ans", [cmd] { return TALVO_Card_Exchange(1, cmd, 5, nullptr, &len); }},
        {"Card_Exchange len",
         [cmd] { return TALVO_Card_Exchange(1, cmd, 5, buffer.data(), nullptr); }},
        {"B_Exchange frame",
         [] { return TALVO_B_Exchange(nullptr, 6, buffer.data(), &len, 1, 0x8000); }},
        {"B_Exchange ans", [cmd] { return TALVO_B_Exchange(cmd, 5, nullptr, &len, 1, 0x8000); }},
        {"B_Exchange len",
         [cmd] { return TALVO_B_Exchange(cmd, 5, buffer.data(), nullptr, 1, 0x8000); }},
    };
}

// Covers both states without a reader, never opened and closed again, with a working session
// between them.
TEST(DriverApi, EveryTransportCallAnswersNoReaderUntilOpenedAndAfterClose)
{
    TALVOSIM_Reset();
    for (const auto &row : sound_calls())
        EXPECT_EQ(row.call(), TALVOLINK_E_NO_READER) << row.name << " before any open";
    // These calls have bad arguments too, yet must answer TALVOLINK_E_NO_READER: the check for an
    // open reader comes before the argument checks.
    for (const auto &row : null_calls())
        EXPECT_EQ(row.call(), TALVOLINK_E_NO_READER) << row.name << " before any open";

    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    // Shows that calls do get through while the reader is open, so the refusals after the close
    // are the work of the close.
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    ASSERT_EQ(TALVOLINK_Close(), 0);
    EXPECT_EQ(TALVOLINK_Close(), 0) << "closing twice does nothing";

    for (const auto &row : sound_calls())
        EXPECT_EQ(row.call(), TALVOLINK_E_NO_READER) << row.name << " after close";
}

// The text before the colon must equal a backend's name exactly: case and a trailing space count,
// and "other:sim" is looked up as "other". An empty name, alone or before a colon, matches
// nothing.
TEST(DriverApi, OpenFindsTheBackendByTheNameBeforeTheColon)
{
    TALVOSIM_Reset();
    EXPECT_EQ(TALVOLINK_Open("other"), TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_Open("other:sim"), TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_Open(""), TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_Open(":"), TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_Open("sim "), TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_Open("SIM"), TALVOLINK_E_UNKNOWN_READER);
    // The status differs from that of an unknown name because "sim" was found first and only then
    // the text after the colon was turned down.
    EXPECT_EQ(TALVOLINK_Open("sim:x"), TALVOLINK_E_PARAMETER)
        << "the simulator takes no parameters";
    EXPECT_EQ(TALVOLINK_Open(nullptr), TALVOLINK_E_PARAMETER);
    // None of the failed opens above may leave a reader behind.
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER);

    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    // Gives the open reader a set-up that could be lost. B_SelectAny below is the probe for it, as
    // it answers TALVOLINK_E_NOT_CONFIGURED on a reader without one.
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    EXPECT_EQ(TALVOLINK_Open("other"), TALVOLINK_E_UNKNOWN_READER);
    EXPECT_EQ(TALVOLINK_Open("sim:x"), TALVOLINK_E_PARAMETER);
    Id id{};
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0)
        << "a name that fails leaves the open reader as it was";

    // Opening again closes first: the set-up and the field are gone.
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    // The simulator's open and close both drop its reader state, so a successful open, unlike a
    // failed one, ends the earlier set-up.
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), TALVOLINK_E_NOT_CONFIGURED);
    // Leaves no open reader to the tests that follow.
    TALVOLINK_Close();
}

// Adds nothing to SimTest but a suite name of its own. These tests need the fixture to provide an
// open reader: without one, the calls would answer TALVOLINK_E_NO_READER before their arguments
// were looked at.
class DriverArguments : public SimTest {};

// The same rows that answer TALVOLINK_E_NO_READER without a reader must name the argument once one
// is open.
TEST_F(DriverArguments, NullPointersAreRefused)
{
    for (const auto &row : null_calls())
        EXPECT_EQ(row.call(), TALVOLINK_E_PARAMETER) << row.name;
}

// The context must point to a uint32_t that is alive whenever a watched call is made. The other
// arguments are ignored, so failed calls count as well as successful ones.
void TALVOLINK_CALL count_call(uint32_t, const char *, int16_t, void *context)
{
    ++*static_cast<uint32_t *>(context);
}

// The contract call by call: a refused call answers TALVOLINK_E_PARAMETER and
// never reaches the reader (the watcher does not see it); every other call
// reaches it, whatever the reader then answers. A null buffer of length 0 is
// an empty one.
TEST_F(DriverArguments, RefusesExactlyWhatTheContractRefuses)
{
    uint32_t reached = 0;
    ASSERT_EQ(TALVOLINK_WatchCalls(&count_call, &reached), 0);
    for (const argument_cases::Case &c : argument_cases::cases()) {
        // Taken anew for each row, so one row that miscounts does not make the later ones fail.
        const uint32_t before = reached;
        const int16_t s = c.call();
        if (c.refused) {
            EXPECT_EQ(s, TALVOLINK_E_PARAMETER) << c.name;
            EXPECT_EQ(reached, before) << c.name << " reached the reader";
        } else {
            // Only this one status is excluded. No card has been placed by this test, so many
            // accepted calls may still fail, and that is the reader's answer, not a refusal.
            EXPECT_NE(s, TALVOLINK_E_PARAMETER) << c.name;
            // Exactly one more: a driver call makes one backend call, which reports to the watcher
            // once, even when it fails.
            EXPECT_EQ(reached, before + 1) << c.name << " did not reach the reader";
        }
    }
}

// The same on an activated card and a powered slot: the null buffers of
// length 0 are carried, and a capacity of 0 finds no room for the answer.
TEST_F(DriverArguments, EmptyBuffersMayBeNull)
{
    // The card has to be present before it can be activated, and activated before an exchange can
    // reach it.
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
    activate_tcl();
    std::array<uint8_t, 16> ans{};
    uint16_t len = ans.size();
    ASSERT_EQ(TALVO_Tcl_Exchange(0xFF, nullptr, 0, ans.data(), &len), 0);
    // The status 0 above says that the exchange worked; the card's own verdict on an empty command
    // comes as answer data, here the status word 67 00, wrong length.
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + len), (Bytes{0x67, 0x00}));
    // With no capacity even a good answer has no room. The call must report that and leave the
    // count at 0, without writing through the null pointer.
    len = 0;
    EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, kReadEnvironment.data(), 5, nullptr, &len),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);

    // Uses the capacity of 0 left by the check above, so the answer to reset has no room either.
    EXPECT_EQ(TALVO_Card_PowerUp_Auto(1, nullptr, &len), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);
    // Powers the slot again, this time with room for the answer, so that the exchanges below start
    // from a power-up that succeeded.
    EXPECT_EQ(power_up(1).status, 0);
    // len is 0 from the checks above and must be the real capacity again, or the next exchange
    // would find no room.
    len = ans.size();
    ASSERT_EQ(TALVO_Card_Exchange(1, nullptr, 0, ans.data(), &len), 0);
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + len), (Bytes{0x67, 0x00}));
    len = 0;
    // Command and answer are both null and empty: the command is accepted, but the answer of two
    // bytes does not fit a capacity of 0.
    EXPECT_EQ(TALVO_Card_Exchange(1, nullptr, 0, nullptr, &len), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);

    // A list into no room: the backend answers, here that it cannot list.
    uint16_t count = 0;
    EXPECT_EQ(TALVOLINK_ListReaders("sim", nullptr, &count), TALVOLINK_E_NOT_SUPPORTED);
    // A null list with a count of 1 claims room that is not there, so it is refused as an
    // argument, where the count of 0 got as far as the backend's own answer.
    count = 1;
    EXPECT_EQ(TALVOLINK_ListReaders("sim", nullptr, &count), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOLINK_ListReaders("sim", nullptr, nullptr), TALVOLINK_E_PARAMETER);
}

// Command and answer in one buffer: the command is read in full before the
// answer is written.
TEST_F(DriverArguments, CommandAndAnswerMayShareOneBuffer)
{
    // Each call with the command at the start of a buffer that then takes
    // the answer; the answer, as it comes to a buffer of its own.
    const auto shared = [](const Bytes &cmd, uint16_t capacity, const auto &call) {
        // The capacity must be at least the command's length, as the copy below does not check it.
        // Bytes after the command hold the guard value.
        Bytes buffer(capacity, kGuard);
        std::ranges::copy(cmd, buffer.begin());
        uint16_t len = capacity;
        const int16_t s = call(buffer.data(), static_cast<uint16_t>(cmd.size()), &len);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // Bytes. On failure the empty result then also differs from the reference answer.
        EXPECT_EQ(s, 0);
        return s == 0 ? Bytes(buffer.begin(), buffer.begin() + len) : Bytes{};
    };

    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
    activate_tcl();
    // The reference answer, taken with separate buffers. The comparison relies on the same command
    // giving the same bytes when it is sent a second time.
    const Answer select = tcl(kSelectApplication);
    ASSERT_EQ(select.status, 0);
    EXPECT_EQ(shared(kSelectApplication, 300,
                     [](uint8_t *buffer, uint16_t cmd_len, uint16_t *len) {
                         return TALVO_Tcl_Exchange(0xFF, buffer, cmd_len, buffer, len);
                     }),
              select.bytes);

    configure_bprime();
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), 0);
    const Bytes apgen = {0x00, 0x0B, 0x3F, 0x80};
    const Answer generated = bframe(apgen, 128);
    ASSERT_EQ(generated.status, 0);
    // The frame is 4 + 2 = 6 bytes, 00 0B 3F 80 CC CC, at the start of a 128-byte buffer. The
    // answer is written from byte 0, over the frame, so a frame read after writing began would be
    // damaged.
    EXPECT_EQ(shared(cat(apgen, {0xCC, 0xCC}), 128,
                     [](uint8_t *buffer, uint16_t frame_len, uint16_t *len) {
                         return TALVO_B_Exchange(buffer, frame_len, buffer, len, 1, 0x8000);
                     }),
              generated.bytes);

    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
    // The slot needs power before it can exchange, and both reads below run within this one
    // power-up.
    ASSERT_EQ(power_up(2).status, 0);
    const Answer read = contact(2, kReadEnvironment);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(shared(kReadEnvironment, 300,
                     [](uint8_t *buffer, uint16_t cmd_len, uint16_t *len) {
                         return TALVO_Card_Exchange(2, buffer, cmd_len, buffer, len);
                     }),
              read.bytes);
}

// Keeps two refusals apart: TALVOLINK_E_NOT_SUPPORTED for a mode that the contract lets through
// but this reader does not have, TALVOLINK_E_PARAMETER for a value outside the contract.
TEST_F(DriverArguments, ModesAndRangesTheReaderLacks)
{
    EXPECT_EQ(TALVO_SetConfig(0), TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_EQ(TALVO_SetConfig(3), TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_EQ(TALVO_WriteRCRegister(0x3F, 0), 0);
    EXPECT_EQ(TALVO_WriteRCRegister(0x40, 0), TALVOLINK_E_PARAMETER);

    configure_bprime();
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), 0);
    const std::array<uint8_t, 6> apgen = {0x00, 0x0B, 0x3F, 0x80, 0xCC, 0xCC};
    std::array<uint8_t, 128> ans{};
    // The values on either side of mode 1, the one the other B_Exchange calls here use. The card
    // is present and the frame sound, so only the mode can be at fault.
    for (uint8_t mode : {0, 2}) {
        uint16_t len = 128;
        EXPECT_EQ(TALVO_B_Exchange(apgen.data(), 6, ans.data(), &len, mode, 0x8000),
                  TALVOLINK_E_NOT_SUPPORTED);
        // An unsupported mode must leave the length alone: it still holds the capacity, not a
        // count of 0.
        EXPECT_EQ(len, 128);
    }

    // One byte over the longest accepted command, 261.
    const Bytes too_long(262, 0x00);
    std::array<uint8_t, 300> out{};
    uint16_t len = 300;
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
    // With the card activated, the command's length is the only reason left for the refusal below.
    activate_tcl();
    EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, too_long.data(), 262, out.data(), &len),
              TALVOLINK_E_PARAMETER);
    // Powers slot 1 for the same reason. It replaces len with the length of the answer to reset,
    // which is why the capacity is set again before the next call.
    EXPECT_EQ(TALVO_Card_PowerUp_Auto(1, out.data(), &len), 0);
    len = 300;
    EXPECT_EQ(TALVO_Card_Exchange(1, too_long.data(), 262, out.data(), &len),
              TALVOLINK_E_PARAMETER);
}

// Builds the expected rows from the list that the driver's own table uses, so a status added there
// is tested without a change here.
#define DRIVER_STATUS_ROW(value, name, meaning) {value, #name, meaning},
struct StatusRow {
    int16_t value;
    const char *name;
    const char *meaning;
};
constexpr StatusRow kStatuses[] = {TALVOLINK_STATUS_LIST(DRIVER_STATUS_ROW)};
#undef DRIVER_STATUS_ROW

TEST(DriverStatus, EveryStatusHasItsNameAndMeaning)
{
    for (const StatusRow &row : kStatuses) {
        // Stops at the first status without an entry and prints its value, before the texts are
        // compared.
        ASSERT_NE(TALVOLINK_StatusName(row.value), nullptr) << row.value;
        EXPECT_STREQ(TALVOLINK_StatusName(row.value), row.name);
        EXPECT_STREQ(TALVOLINK_StatusMeaning(row.value), row.meaning);
    }
    // Written out by hand: the rows above come from the same list as the driver's table, so a
    // wrong number or name in that list would agree with itself and pass.
    EXPECT_STREQ(TALVOLINK_StatusName(-2017), "TALVOLINK_E_NOT_CONFIGURED");
    // Values without an entry give null for both texts. That includes 0, so a caller that prints
    // the name of a successful status must handle null. -2018 lies just past -2017, and 2001 shows
    // that a positive number is not matched.
    for (int16_t other : {0, -1, -2000, -2018, 2001}) {
        EXPECT_EQ(TALVOLINK_StatusName(other), nullptr) << other;
        EXPECT_EQ(TALVOLINK_StatusMeaning(other), nullptr) << other;
    }
}

}  // namespace
}  // namespace driver_test
