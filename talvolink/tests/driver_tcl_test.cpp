// ISO/IEC 14443-B with T=CL on the simulated reader: the library's activation
// sequence, what each failure answers, and which steps let the card go.
#include <functional>

#include "backend_contract.h"
#include "driver_support.h"

namespace driver_test {
namespace {

// Runs the type B calls against the simulated reader in their working order: configure, select,
// attrib, exchange, deselect. Two tests walk a session by hand; the table-driven ones first bring
// the reader into a given state and then check the status of a single call. Reader, field and card
// state carry over from one call to the next, so within a test the order of calls is part of what
// is checked. The last suite hands its rows to the checks in backend_contract, adding one that
// moves the card.
class TclTest : public SimTest {};

TEST_F(TclTest, LibrarySequenceActivatesTheCardAndCarriesApdus)
{
    EXPECT_EQ(TALVO_SetConfig(1), 0);
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    Id id{};
    // Filled with a value that the expected answer does not contain, so a byte the call leaves
    // unwritten fails the comparison below.
    id.fill(0xEE);
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    const Bytes uid = card_uid();
    // The layout is 0x50, the four UID bytes, four zeros, then 0x00 0x81 0x71: twelve bytes in
    // all.
    const Id expected = {0x50, uid[0], uid[1], uid[2], uid[3], 0x00,
                         0x00, 0x00,   0x00,   0x00,   0x81,   0x71};
    EXPECT_EQ(id, expected);

    ASSERT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0);
    const Answer select = tcl(kSelectApplication, 128);
    ASSERT_EQ(select.status, 0);
    EXPECT_EQ(select.len_after, select.bytes.size());
    EXPECT_EQ(sw(select.bytes), (Bytes{0x90, 0x00}));
    const Bytes serial = card_serial();
    EXPECT_NE(std::search(select.bytes.begin(), select.bytes.end(), serial.begin(), serial.end()),
              select.bytes.end())
        << "the FCI carries the serial number";

    const Answer read = tcl(kReadEnvironment);
    ASSERT_EQ(read.status, 0);
    // 29 data bytes and the two status bytes, so 31 in all.
    EXPECT_EQ(read.bytes.size(), 29u + 2u);

    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), 0);
    EXPECT_EQ(tcl(kReadEnvironment).status, TALVOLINK_E_NOT_ACTIVATED);
    // The first deselect ended the session, so a second one has nothing to end and says so instead
    // of answering 0.
    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), TALVOLINK_E_NOT_ACTIVATED);

    // A deselected card is halted; the next selection wakes it.
    activate_tcl();
    EXPECT_EQ(tcl(kReadEnvironment).status, 0);
}

TEST_F(TclTest, CardIdentifierNamesTheActivation)
{
    Id id{};
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    // 15 is refused as a parameter, and the refusal does not use up the selection: the attrib with
    // 3 below succeeds without another SelectAny.
    EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 15), TALVOLINK_E_PARAMETER);
    ASSERT_EQ(TALVO_TclB_Attrib(id.data(), 3), 0);
    // A wrong identifier is refused without ending the session, as the exchange with 3 that
    // follows shows. The same holds for the deselect with 4 before the one with 3.
    EXPECT_EQ(tcl(kReadEnvironment, 300, 0xFF).status, TALVOLINK_E_WRONG_CID);
    EXPECT_EQ(tcl(kReadEnvironment, 300, 3).status, 0);
    EXPECT_EQ(TALVO_Tcl_Deselect(4), TALVOLINK_E_WRONG_CID);
    EXPECT_EQ(TALVO_Tcl_Deselect(3), 0);
}

struct FailureRow {
    const char *name;
    std::function<void()> before;  // run after SetConfig(2)
    std::function<int16_t()> call;
    int16_t status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureRow. It prints the row's name when a test fails.
void PrintTo(const FailureRow &row, std::ostream *os)
{
    *os << row.name;
}

// EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
// selection the caller still gets the id and goes on.
Id selected_id()
{
    Id id{};
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    return id;
}

// Hands the status back unchecked, so it serves both as a setup step and as the call whose failure
// a row expects.
int16_t select_any()
{
    Id id{};
    return TALVO_B_SelectAny(0, id.data());
}

int16_t attrib_selected()
{
    Id id = selected_id();
    return TALVO_TclB_Attrib(id.data(), 0xFF);
}

class TclFailure : public SimTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(TclFailure, AnswersItsStatus)
{
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    GetParam().before();
    EXPECT_EQ(GetParam().call(), GetParam().status);
}

// Shaped like the simulated card's id but with the UID bytes 01 02 03 04. The mute rows rely on
// these differing from the card's own UID.
const Id kOtherCard = {0x50, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x00, 0x81, 0x71};

const FailureRow kFailures[] = {
    {"SelectAnyNotConfigured",
     [] {
         // The field is switched on after the configuration, so that a field that is off cannot be
         // what the selection fails on.
         TALVO_SetConfig(1);
         TALVO_ControlRF(1);
     },
     select_any, TALVOLINK_E_NOT_CONFIGURED},
    {"SelectAnyFieldOff", [] { TALVO_ControlRF(0); }, select_any, TALVOLINK_E_FIELD_OFF},
    {"SelectAnyNoCard", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0); }, select_any,
     TALVOLINK_E_NO_CARD},
    {"SelectAnyBprimeCard", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0); }, select_any,
     TALVOLINK_E_NO_CARD},
    {"SelectAnyContactCard", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2); }, select_any,
     TALVOLINK_E_NO_CARD},
    {"AttribNotSelected", [] {},
     [] {
         // The id is the card's own, built without selecting it, so the mute answer comes from the
         // missing selection and not from a wrong UID. card_uid() is called when the row runs, not
         // when the table is built.
         const Bytes uid = card_uid();
         const Id id = {0x50, uid[0], uid[1], uid[2], uid[3], 0, 0, 0, 0, 0x00, 0x81, 0x71};
         return TALVO_TclB_Attrib(id.data(), 0xFF);
     },
     TALVOLINK_E_MUTE},
    {"AttribOtherPupi", [] { select_any(); },
     [] { return TALVO_TclB_Attrib(kOtherCard.data(), 0xFF); }, TALVOLINK_E_MUTE},
    {"AttribTwice", [] { attrib_selected(); },
     [] {
         // Built by hand because selected_id() would select the card again and undo the state
         // under test: a card that is already activated stays mute to a second attrib.
         const Bytes uid = card_uid();
         const Id id = {0x50, uid[0], uid[1], uid[2], uid[3], 0, 0, 0, 0, 0x00, 0x81, 0x71};
         return TALVO_TclB_Attrib(id.data(), 0xFF);
     },
     TALVOLINK_E_MUTE},
    {"AttribNoCard",
     [] {
         // Select first, then remove. The call then uses an id that is not this card's, and the
         // missing card is still what gets reported, not a mute one.
         select_any();
         TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0);
     },
     [] { return TALVO_TclB_Attrib(kOtherCard.data(), 0xFF); }, TALVOLINK_E_NO_CARD},
    {"AttribFieldOff",
     [] {
         select_any();
         TALVO_ControlRF(0);
     },
     [] { return TALVO_TclB_Attrib(kOtherCard.data(), 0xFF); }, TALVOLINK_E_FIELD_OFF},
    {"HaltOtherPupi", [] { select_any(); }, [] { return TALVO_TclB_Halt(kOtherCard.data()); },
     TALVOLINK_E_MUTE},
    {"HaltNoCard", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0); },
     [] { return TALVO_TclB_Halt(kOtherCard.data()); }, TALVOLINK_E_NO_CARD},
    {"ExchangeNotActivated", [] { select_any(); }, [] { return tcl(kReadEnvironment).status; },
     TALVOLINK_E_NOT_ACTIVATED},
    {"ExchangeFieldOff",
     [] {
         attrib_selected();
         TALVO_ControlRF(0);
     },
     [] { return tcl(kReadEnvironment).status; }, TALVOLINK_E_FIELD_OFF},
    {"ExchangeAfterReset",
     [] {
         // Going through configuration 1 and back to 2 drops the session, so the exchange reports
         // no activation rather than a field that is off.
         attrib_selected();
         TALVO_SetConfig(1);
         TALVO_SetConfig(2);
     },
     [] { return tcl(kReadEnvironment).status; }, TALVOLINK_E_NOT_ACTIVATED},
    {"ExchangeCardRemoved",
     [] {
         attrib_selected();
         TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0);
     },
     [] { return tcl(kReadEnvironment).status; }, TALVOLINK_E_CARD_GONE},
    {"ExchangeCardPutBack",
     [] {
         // Placing a card anew ends the session even though a card of the same kind is in the
         // field when the exchange runs.
         attrib_selected();
         TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
     },
     [] { return tcl(kReadEnvironment).status; }, TALVOLINK_E_CARD_GONE},
    {"DeselectCardRemoved",
     [] {
         attrib_selected();
         TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0);
     },
     [] { return TALVO_Tcl_Deselect(0xFF); }, TALVOLINK_E_CARD_GONE},
    {"DeselectAfterCardGone",
     [] {
         // The first deselect reports the card gone and clears the session, so the second finds
         // none: the loss is reported once.
         attrib_selected();
         TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0);
         TALVO_Tcl_Deselect(0xFF);
     },
     [] { return TALVO_Tcl_Deselect(0xFF); }, TALVOLINK_E_NOT_ACTIVATED},
    {"AttribAfterHalt",
     [] {
         const Id id = selected_id();
         TALVO_TclB_Halt(id.data());
     },
     [] {
         const Bytes uid = card_uid();
         const Id id = {0x50, uid[0], uid[1], uid[2], uid[3], 0, 0, 0, 0, 0x00, 0x81, 0x71};
         return TALVO_TclB_Attrib(id.data(), 0xFF);
     },
     TALVOLINK_E_MUTE},
    {"SelectAnyWakesHalted",
     [] {
         // The one row that expects 0. Its call selects before the attrib, and that selection
         // wakes the halted card; the row above shows the attrib alone staying mute.
         const Id id = selected_id();
         TALVO_TclB_Halt(id.data());
     },
     attrib_selected, 0},
};

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, TclFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &row) { return std::string(row.param.name); });

// The backends' interrupt rows, and removal, which the simulated reader can
// do: the card taken away and put back.
class TclInterrupt : public SimTest,
                     public ::testing::WithParamInterface<backend_contract::InterruptRow> {};

TEST_P(TclInterrupt, DiscardsTheSession)
{
    backend_contract::check_interrupt(GetParam(), "sim");
}

const std::vector<backend_contract::InterruptRow> kInterrupts = backend_contract::interrupt_rows({
    {"Removal",
     [](const backend_contract::Id &, const char *) {
         // Both moves happen before the next call, so a card is in the field again by then and its
         // presence alone cannot reveal the interruption.
         TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0);
         TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
     },
     0x6985},
});

INSTANTIATE_TEST_SUITE_P(Steps, TclInterrupt, ::testing::ValuesIn(kInterrupts),
                         backend_contract::row_name);

}  // namespace
}  // namespace driver_test
