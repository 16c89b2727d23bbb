// Card images through the driver: "sim:card=PATH", TALVOSIM_LoadCardImage
// and TALVOSIM_SaveCardImage, and what each refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fifo_feeder.h"
#include "file_limit.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

// Drives the simulated reader through the driver's C API and judges each outcome by status, detail
// text and the card image files left on disk. A test loads or opens an image, may change the card
// over T=CL, then compares the saved text byte for byte with the text it expects. The fixtures
// build on each other: a reset simulator with a directory, then a connection that exchanges APDUs,
// then a reader that saves at its close. The driver and the simulator are shared by the whole
// process, so each test starts from a reset, and some steps run in a child process.
std::string read_text(const std::filesystem::path &path)
{
    // Binary mode keeps line ends as they are, so comparisons are exact. A file that cannot be
    // opened reads as an empty text, and it is the caller's comparison that fails.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string card(const char *name)
{
    return (std::filesystem::path(TALVO_CARDS_DIR) / (std::string(name) + ".json")).string();
}

// A fresh simulator and a directory of the test's own for image files.
class DriverImage : public testing::Test {
protected:
    void SetUp() override
    {
        // The simulator's card can be loaded with no reader open and lasts until it is replaced,
        // so a card from an earlier test has to be put back here.
        TALVOSIM_Reset();
        dir_ = std::filesystem::temp_directory_path() /
               ("talvo_driver_image_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short may have left files under this test's name, and the tests that
        // list the directory would count them.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        // The close comes first: a reader opened with save= writes its file at that moment, and
        // the directory must still be there. Removing the directory last takes that file away too.
        TALVOLINK_Close();
        TALVOSIM_Reset();
        std::filesystem::remove_all(dir_);
    }

    std::string path(const char *name) const { return (dir_ / name).string(); }

    std::string write(const char *name, const std::string &text) const
    {
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the caller uses its path.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return path(name);
    }

    // The simulator's card as TALVOSIM_SaveCardImage writes it.
    std::string saved() const
    {
        // The file lands in dir_ under a fixed name and is overwritten by each call. A test that
        // lists dir_ must do so before it calls this, or saved.json appears in the list.
        const std::string out = path("saved.json");
        EXPECT_EQ(TALVOSIM_SaveCardImage(out.c_str()), 0) << TALVOLINK_FailureDetail();
        return read_text(out);
    }

    std::filesystem::path dir_;
};

TEST_F(DriverImage, OpenWithACardLoadsIt)
{
    const std::string image = card("revision3");
    ASSERT_EQ(TALVOLINK_Open(("sim:card=" + image).c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_STREQ(TALVOLINK_FailureDetail(), "");
    EXPECT_EQ(saved(), read_text(image));
    // Without an open reader this call answers TALVOLINK_E_NO_READER before it reaches any
    // backend, so 0 is proof that the open took effect.
    EXPECT_EQ(TALVO_SetConfig(2), 0) << "the reader is open";
}

TEST_F(DriverImage, ResetBringsTheBuiltInCardBack)
{
    // The load needs no open reader. Revision1 differs from the built-in card, so the comparison
    // after the reset cannot pass by leaving the card alone.
    ASSERT_EQ(TALVOSIM_LoadCardImage(card("revision1").c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(saved(), read_text(card("revision1")));
    ASSERT_EQ(TALVOSIM_Reset(), 0);
    EXPECT_EQ(saved(), read_text(card("default")));
}

TEST_F(DriverImage, EveryShippedImageSavesAsItWasLoaded)
{
    for (const char *name : {"default", "revision1", "revision2", "revision3"}) {
        SCOPED_TRACE(name);
        // Each image is loaded over the one before without a reset, so anything a load failed to
        // replace would show in the next saved text.
        ASSERT_EQ(TALVOSIM_LoadCardImage(card(name).c_str()), 0) << TALVOLINK_FailureDetail();
        EXPECT_EQ(saved(), read_text(card(name)));
    }
}

struct BadImage {
    const char *name;
    std::string text;
    const char *error;  // the detail after "card image PATH: "
};

std::string from_revision2(const std::string &from, const std::string &to)
{
    // Only the first match is replaced, and the expected errors count on it: the first
    // "record_size": 29 belongs to files[0], the first "cyclic" to files[1]. If the text is not
    // found the check fails and the image comes back unchanged.
    std::string text = read_text(card("revision2"));
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::vector<BadImage> &bad_images()
{
    // Built on the first call, while a test is running, so a failed replacement is reported in
    // that test. Each row breaks one thing: the serial loses its last byte, C4, and has 7 bytes
    // instead of 8; a record size of 0 falls just below the range 1 to 250. The details are
    // compared whole, so a change of wording breaks a row.
    static const std::vector<BadImage> images = {
        {"serial_7_bytes",
         from_revision2("\"serial\": \"0000000051A2B3C4\"", "\"serial\": \"0000000051A2B3\""),
         "serial: must be 8 bytes of hex"},
        {"record_size_0", from_revision2("\"record_size\": 29", "\"record_size\": 0"),
         "files[0].record_size: must be 1 to 250"},
        {"type_unknown", from_revision2("\"type\": \"cyclic\"", "\"type\": \"ring\""),
         "files[1].type: unknown type \"ring\""},
        {"key_missing", from_revision2("\"3\": {", "\"4\": {"),
         "keys.4: not a key index (1, 2 or 3)"},
        {"not_json", "revision: 2\n",
         "JSON: parse error at line 1, column 1: syntax error while parsing value - invalid "
         "literal; last read: 'r'"},
    };
    return images;
}

TEST_F(DriverImage, AMalformedImageRefusesTheOpenAndChangesNothing)
{
    // A card other than the built-in one, so that a refusal which reset the simulator would not
    // pass for one that changed nothing.
    ASSERT_EQ(TALVOSIM_LoadCardImage(card("revision2").c_str()), 0) << TALVOLINK_FailureDetail();
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    for (const BadImage &bad : bad_images()) {
        SCOPED_TRACE(bad.name);
        const std::string file = write("bad.json", bad.text);
        EXPECT_EQ(TALVOLINK_Open(("sim:card=" + file).c_str()), TALVOLINK_E_FILE_MALFORMED);
        // The detail is read before the next API call, since each call replaces or empties the one
        // process-wide text.
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": " + bad.error);
        EXPECT_EQ(TALVOSIM_LoadCardImage(file.c_str()), TALVOLINK_E_FILE_MALFORMED);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": " + bad.error);
        EXPECT_EQ(saved(), read_text(card("revision2"))) << "the simulator keeps its card";
        std::array<uint8_t, 12> id{};
        // TALVOLINK_Open opens the new reader before it closes the current one, so a refused open
        // leaves the current one in place. The selection works without another TALVO_SetConfig, so
        // the mode set before the loop still holds.
        EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0) << "the open reader stays open, as it was";
    }
}

TEST_F(DriverImage, AnUnreadableImageRefusesTheOpen)
{
    const std::string missing = path("none.json");
    EXPECT_EQ(TALVOLINK_Open(("sim:card=" + missing).c_str()), TALVOLINK_E_FILE_UNREADABLE);
    EXPECT_EQ(TALVOLINK_FailureDetail(),
              "card image " + missing + ": cannot be read: No such file or directory");
    EXPECT_EQ(TALVOSIM_LoadCardImage(missing.c_str()), TALVOLINK_E_FILE_UNREADABLE);
    // No reader was open before the refused open, and none may be open after it.
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER);
    EXPECT_EQ(saved(), read_text(card("default")));
}

TEST_F(DriverImage, OtherParametersAreRefused)
{
    struct Case {
        const char *reader;
        std::string detail;
    };
    // The detail quotes the parameters without "sim:", because the driver cuts the name at its
    // first colon and hands the backend only what follows.
    const std::string forms = ": not a parameter of the simulated reader (card=PATH, "
                              "card=PATH;save=OUT, save=OUT, taps=PATH)";
    // The rows cover an unknown word, a keyword without its "=", a keyword in the wrong case, and
    // an empty path alone or on either side of ";save=". Nothing here creates a.json or a.txt, yet
    // the status is the parameter one: the form is judged before a file is read.
    for (const Case &c : {
             Case{"sim:x", "x" + forms},
             Case{"sim:card", "card" + forms},
             Case{"sim:Card=a.json", "Card=a.json" + forms},
             Case{"sim:taps", "taps" + forms},
             Case{"sim:save", "save" + forms},
             Case{"sim:card=", "card=: no path"},
             Case{"sim:taps=", "taps=: no path"},
             Case{"sim:save=", "save=: no path"},
             Case{"sim:card=;save=out.json", "card=: no path"},
             Case{"sim:card=a.json;save=", "save=: no path"},
             Case{"sim:taps=a.txt;save=out.json",
                  "taps=PATH;save=: a tap schedule saves its cards by its own save line"},
         }) {
        EXPECT_EQ(TALVOLINK_Open(c.reader), TALVOLINK_E_PARAMETER) << c.reader;
        EXPECT_EQ(TALVOLINK_FailureDetail(), c.detail) << c.reader;
    }
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER);
}

TEST_F(DriverImage, ThePathIsAllThatFollowsCardEquals)
{
    // ';' and ':' are the path's own (no ':' in a Windows file name).
#if defined(_WIN32)
    const char *name = "a;b=c.json";
#else
    const char *name = "a:b;c=d.json";
#endif
    const std::string file = write(name, read_text(card("revision1")));
    // The driver cuts at the first colon only, the one after "sim", so the colon in "a:b;c=d.json"
    // stays in the path. Its semicolon stays too, because "c=" does not follow it with "save=".
    ASSERT_EQ(TALVOLINK_Open(("sim:card=" + file).c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(saved(), read_text(card("revision1")));
}

TEST_F(DriverImage, LoadAndSaveRefuseWhatTheyCannotDo)
{
    EXPECT_EQ(TALVOSIM_LoadCardImage(nullptr), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_SaveCardImage(nullptr), TALVOLINK_E_PARAMETER);
    // The directory "none" is never made, so creating a file in it fails whatever the user's
    // rights.
    const std::string unwritable = path("none/saved.json");
    EXPECT_EQ(TALVOSIM_SaveCardImage(unwritable.c_str()), TALVOLINK_E_FILE_UNWRITABLE);
    EXPECT_EQ(TALVOLINK_FailureDetail(),
              "card image " + unwritable + ": cannot be written: No such file or directory");
    // Comes after a failure on purpose: the detail is not empty at this point, so the next check
    // shows that a success clears it.
    EXPECT_EQ(TALVOSIM_SaveCardImage(path("ok.json").c_str()), 0);
    EXPECT_STREQ(TALVOLINK_FailureDetail(), "") << "a success leaves no detail";
}

TEST_F(DriverImage, AnImageThatIsNotARegularFileIsRefused)
{
    // A directory is tried on every platform; the device and the named pipe only where such paths
    // exist.
    std::vector<std::string> paths = {dir_.string()};
#if !defined(_WIN32)
    paths.push_back("/dev/null");
    const std::string fifo = path("card.fifo");
    // The pipe offers a valid image, so a refusal can only come from the kind of file, not from
    // its content. The feeder is a local of the test and lives through the loop below.
    const FifoFeeder feeder(fifo, read_text(card("revision1")));
    ASSERT_TRUE(feeder.made());
    paths.push_back(fifo);
#endif
    for (const std::string &file : paths) {
        SCOPED_TRACE(file);
        // Unreadable, not malformed: had /dev/null been read, its empty text would have failed as
        // JSON instead.
        EXPECT_EQ(TALVOSIM_LoadCardImage(file.c_str()), TALVOLINK_E_FILE_UNREADABLE);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": not a regular file");
        EXPECT_EQ(TALVOLINK_Open(("sim:card=" + file).c_str()), TALVOLINK_E_FILE_UNREADABLE);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": not a regular file");
    }
    EXPECT_EQ(saved(), read_text(card("default"))) << "the simulator keeps its card";
}

#if !defined(_WIN32)
// A disk that fills under TALVOSIM_SaveCardImage: the old image is whole
// and the failure says why.
TEST_F(DriverImage, ASaveOnAFullDiskLeavesTheOldImageWhole)
{
    // Written before the limit applies, so the old image is complete when the save begins. It has
    // to be larger than the 1024 bytes allowed below, or the save would succeed.
    const std::string file = write("card.json", read_text(card("revision3")));
    // The callable hands its outcome back as a string, which is compared outside; "saved" can
    // never equal the expected detail.
    const std::string said = file_limit::save_with_limit(1024, [&] {
        if (TALVOSIM_SaveCardImage(file.c_str()) == 0)
            return std::string("saved");
        return std::string(TALVOLINK_FailureDetail());
    });
    EXPECT_EQ(said, "card image " + file + ": cannot be written: File too large");
    const std::string now = read_text(file);
    // A plain truth check, so that a failure prints the size and not two whole images.
    EXPECT_TRUE(now == read_text(card("revision3")))
        << "the old file changed: " << now.size() << " bytes";
}
#endif

// The card's committed state reaches the saved image; what an open session
// changed does not, the transaction counter that its open used does.
class DriverImageChanges : public DriverImage {
protected:
    static std::vector<uint8_t> exchange(const std::vector<uint8_t> &cmd)
    {
        // Room for the longest short answer, 256 bytes of data and 2 of status word. On a failed
        // call the driver leaves len at 300, so the zeros stay and a caller's comparison with 90
        // 00 fails as well.
        std::vector<uint8_t> ans(300);
        auto len = static_cast<uint16_t>(ans.size());
        EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, cmd.data(), static_cast<uint16_t>(cmd.size()),
                                     ans.data(), &len),
                  0);
        ans.resize(len);
        return ans;
    }
    static std::vector<uint8_t> status_word(const std::vector<uint8_t> &ans)
    {
        // An answer too short for a status word is returned whole, so the comparison fails and
        // nothing is read before its start.
        return ans.size() < 2 ? ans : std::vector<uint8_t>(ans.end() - 2, ans.end());
    }
    // The reader open over T=CL with the image's application selected; reader:
    // the reader's name, "sim:card=" and the image by default.
    static void connect(const std::string &image, std::string reader = {})
    {
        if (reader.empty())
            reader = "sim:card=" + image;
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_EQ(TALVOLINK_Open(reader.c_str()), 0) << TALVOLINK_FailureDetail();
        std::array<uint8_t, 12> id{};
        // The order matters: type B is set before the selection, and the selection fills the id
        // that ATTRIB then addresses.
        ASSERT_EQ(TALVO_SetConfig(2), 0);
        ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
        ASSERT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0);
        // SELECT by name: length 09 counts the nine bytes after it, and the last 00 is Le, 15
        // bytes in all.
        const std::vector<uint8_t> select = {0x00, 0xA4, 0x04, 0x00, 0x09, 0x31, 0x54, 0x49,
                                             0x43, 0x2E, 0x49, 0x43, 0x41, 0x31, 0x00};
        ASSERT_EQ(status_word(exchange(select)), (std::vector<uint8_t>{0x90, 0x00}));
    }
};

// Must hold 29 bytes, 58 digits, to agree with the length 1D of the update command. The digits are
// upper case as in the image files, since the same string is also looked for in saved text.
const std::string kNewEnvironment = "0503AABBCCDD0000000000000000000000000000000000000000000000";

std::vector<uint8_t> update_environment()
{
    // P2 carries the SFI in its upper five bits and 4 for "record number in P1": 07 shifted left
    // by 3 is 38, plus 4 is 3C.
    std::vector<uint8_t> cmd = {0x00, 0xDC, 0x01, 0x3C, 0x1D};  // SFI 07, record 1
    // Two digits make one byte: "05" gives 5, "AA" gives 170.
    for (std::size_t i = 0; i < kNewEnvironment.size(); i += 2)
        cmd.push_back(static_cast<uint8_t>(std::stoi(kNewEnvironment.substr(i, 2), nullptr, 16)));
    return cmd;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // Replaces the first match only, in a copy, so the caller's text stays as it was. A missing
    // match fails the check and returns the text unchanged.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The environment record as revision3.json spells it; it has to match that file exactly for the
// replacement to find it.
const std::string kOldEnvironment = "05032A0F99AABBCC020000000000000000000000000000000000000000";

TEST_F(DriverImageChanges, AChangeOutsideASessionIsSaved)
{
    // The environment changeable at any time.
    const std::string free_image = replaced(read_text(card("revision3")),
                                            "\"update\": \"session:1\"", "\"update\": \"always\"");
    connect(write("free.json", free_image));
    ASSERT_EQ(exchange(update_environment()), (std::vector<uint8_t>{0x90, 0x00}));
    // The whole image is compared, so the test also shows that nothing but this record changed,
    // the transaction counter included.
    EXPECT_EQ(saved(), replaced(free_image, kOldEnvironment, kNewEnvironment));
}

TEST_F(DriverImageChanges, ASessionNotClosedLeavesOnlyItsTransactionCounter)
{
    connect(card("revision3"));
    // Key index 1 (the environment's), no record read.
    const std::vector<uint8_t> open = {0x00, 0x8A, 0x01, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44, 0x00};
    ASSERT_EQ(status_word(exchange(open)), (std::vector<uint8_t>{0x90, 0x00}));
    // The card accepts the update inside the session, since the image allows it with key 1, but it
    // stays uncommitted while the session is open.
    ASSERT_EQ(exchange(update_environment()), (std::vector<uint8_t>{0x90, 0x00}));
    // Saved with the session still open: the old environment is there, and the counter has gone
    // down by one, from 1000000 to 999999.
    EXPECT_EQ(saved(), replaced(read_text(card("revision3")), "\"transaction_counter\": 1000000",
                                "\"transaction_counter\": 999999"));
}

// "sim:card=PATH;save=OUT": the card as the reader leaves it, written to OUT
// when the reader closes.
class DriverCardSave : public DriverImageChanges {
protected:
    void SetUp() override
    {
        // The base comes first, because write() below needs the directory it makes.
        DriverImageChanges::SetUp();
        free_image_ = replaced(read_text(card("revision3")), "\"update\": \"session:1\"",
                               "\"update\": \"always\"");
        // The text expected after change() and a save; it differs from free_image_ in one record
        // only.
        changed_ = replaced(free_image_, kOldEnvironment, kNewEnvironment);
        image_ = write("free.json", free_image_);
    }

    // The reader opened with the image and save=out, the environment changed.
    void change(const std::string &out)
    {
        // Gives a name such as "sim:card=DIR/free.json;save=DIR/out.json". The path in out need
        // not be writable yet: the open succeeds and the save fails later.
        connect(image_, "sim:card=" + image_ + ";save=" + out);
        ASSERT_EQ(exchange(update_environment()), (std::vector<uint8_t>{0x90, 0x00}));
    }

    // The names in the test's directory, for a temporary file left behind.
    std::vector<std::string> files(const std::filesystem::path &dir) const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no defined order, so the names are sorted for the comparison.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string free_image_;  // revision3 with an environment changeable at any time
    std::string changed_;     // the same, its environment changed
    std::string image_;
};

TEST_F(DriverCardSave, TheCloseWritesTheCardToOutAndLeavesTheImage)
{
    const std::string out = path("out.json");
    change(out);
    EXPECT_FALSE(std::filesystem::exists(out)) << "written at the close, not before";
    ASSERT_EQ(TALVOLINK_Close(), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(read_text(out), changed_);
    EXPECT_EQ(read_text(image_), free_image_) << "the image it came from is untouched";
    EXPECT_EQ(files(dir_), (std::vector<std::string>{"free.json", "out.json"}));
    // The first close cleared the open reader, so this one returns 0 without reaching a backend.
    EXPECT_EQ(TALVOLINK_Close(), 0) << "written once";

    // The saved card, opened again, is the changed one.
    ASSERT_EQ(TALVOLINK_Open(("sim:card=" + out).c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(saved(), changed_);
}

TEST_F(DriverCardSave, OutMayBeTheImageItself)
{
    change(image_);
    ASSERT_EQ(TALVOLINK_Close(), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(read_text(image_), changed_);
    // A single name in the list: the save replaced the image and left no temporary file beside it.
    EXPECT_EQ(files(dir_), (std::vector<std::string>{"free.json"}));
}

TEST_F(DriverCardSave, SaveAloneWritesTheSimulatorsCard)
{
    const std::string out = path("out.json");
    // Without card= the simulator keeps the card it has, here the built-in one that SetUp
    // restored.
    ASSERT_EQ(TALVOLINK_Open(("sim:save=" + out).c_str()), 0) << TALVOLINK_FailureDetail();
    ASSERT_EQ(TALVOLINK_Close(), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(read_text(out), read_text(card("default")));
}

// Another simulated reader opened in its place: the card is saved before the
// new one loads its own, and not again at the old reader's close.
TEST_F(DriverCardSave, OpeningAnotherSimulatedReaderSavesTheCardFirst)
{
    const std::string out = path("out.json");
    change(out);
    // The driver opens the new reader before it closes the old one, and both share the simulator's
    // one card. The save therefore has to happen within this open; at the old reader's close the
    // card would already be revision1.
    ASSERT_EQ(TALVOLINK_Open(("sim:card=" + card("revision1")).c_str()), 0)
        << TALVOLINK_FailureDetail();
    EXPECT_EQ(read_text(out), changed_);
    ASSERT_EQ(TALVOLINK_Close(), 0);
    EXPECT_EQ(read_text(out), changed_) << "the new reader has no save";
}

TEST_F(DriverCardSave, ASaveThatFailsRefusesTheReaderOpenedInItsPlace)
{
    const std::string out = path("none/out.json");
    change(out);
    // The old card's save fails within this open, so the open is refused before revision1 is
    // loaded and the unsaved changes survive.
    EXPECT_EQ(TALVOLINK_Open(("sim:card=" + card("revision1")).c_str()),
              TALVOLINK_E_FILE_UNWRITABLE);
    EXPECT_EQ(TALVOLINK_FailureDetail(),
              "card image " + out + ": cannot be written: No such file or directory");
    EXPECT_EQ(saved(), changed_) << "the open reader keeps its card";
    // With the directory made, the same path can be written, so the close succeeds only if the
    // reader still remembers its save.
    std::filesystem::create_directories(dir_ / "none");
    ASSERT_EQ(TALVOLINK_Close(), 0) << "its save kept for its close";
    EXPECT_EQ(read_text(out), changed_);
}

TEST_F(DriverCardSave, ASaveThatFailsIsToldByTheClose)
{
    const std::string out = path("none/out.json");
    change(out);
    EXPECT_EQ(TALVOLINK_Close(), TALVOLINK_E_FILE_UNWRITABLE);
    EXPECT_EQ(TALVOLINK_FailureDetail(),
              "card image " + out + ": cannot be written: No such file or directory");
    // TALVOLINK_Close forgets the reader whatever the backend's close returned, so the failed save
    // is not tried again by a second close.
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER) << "closed all the same";
    EXPECT_EQ(TALVOLINK_Close(), 0) << "told once";
    EXPECT_EQ(read_text(image_), free_image_);
}

#if !defined(_WIN32)
// In a child process, without root's privileges (which write into any
// directory): what `run` gave, or why the child could not say.
std::string unprivileged(const std::function<std::string()> &run)
{
    // No size limit is wanted here; the helper serves for its child process, so the parent keeps
    // its own user.
    return file_limit::save_with_limit(RLIM_INFINITY, [&] {
        // The group is changed first, because a process that has given up root may no longer
        // change its group. A user other than root goes on as it is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return std::string("no unprivileged user");
        return run();
    });
}

TEST_F(DriverCardSave, AReadOnlyDirectoryKeepsItsImageAndNoTemporaryFile)
{
    // The test's directory open to the unprivileged child, the image's own
    // directory read-only; OUT the image itself, or another file beside it.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    const std::filesystem::path ro = dir_ / "ro";
    std::filesystem::create_directories(ro);
    const std::string image = (ro / "free.json").string();
    std::ofstream(image, std::ios::binary) << free_image_;
    // Read and search rights without write: the image can be opened, but no file can be created,
    // replaced or renamed in its directory.
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
    for (const std::string &out : {image, (ro / "out.json").string()}) {
        SCOPED_TRACE(out);
        const std::string said = unprivileged([&] {
            connect(image, "sim:card=" + image + ";save=" + out);
            if (exchange(update_environment()) != std::vector<uint8_t>{0x90, 0x00})
                return std::string("not changed");
            // Closed in a statement of its own, since within one expression the detail might be
            // read before the close had set it.
            const int16_t s = TALVOLINK_Close();
            return std::to_string(s) + " " + TALVOLINK_FailureDetail();
        });
        EXPECT_EQ(said, std::to_string(TALVOLINK_E_FILE_UNWRITABLE) + " card image " + out +
                            ": cannot be written: Permission denied");
        EXPECT_EQ(read_text(image), free_image_);
        EXPECT_EQ(files(ro), (std::vector<std::string>{"free.json"}));
    }
    // Write permission is given back so that TearDown can delete the files in it.
    std::filesystem::permissions(ro, std::filesystem::perms::all);
}

// A disk that fills at the close: the old image whole, no temporary file.
TEST_F(DriverCardSave, AFullDiskKeepsTheImageWhole)
{
    const std::string said = file_limit::save_with_limit(1024, [&] {
        // The open only reads the image; the close is the step that writes and meets the limit.
        change(image_);
        const int16_t s = TALVOLINK_Close();
        return std::to_string(s) + " " + TALVOLINK_FailureDetail();
    });
    EXPECT_EQ(said, std::to_string(TALVOLINK_E_FILE_UNWRITABLE) + " card image " + image_ +
                        ": cannot be written: File too large");
    EXPECT_EQ(read_text(image_), free_image_);
    EXPECT_EQ(files(dir_), (std::vector<std::string>{"free.json"}));
}

// A program that ends with the reader open: its card is saved as it ends;
// a save that fails then is said on standard error.
TEST_F(DriverCardSave, AProgramThatEndsWithTheReaderOpenSavesItsCard)
{
    struct Case {
        std::string out;
        std::string said;  // on standard error
    };
    const std::string none = path("none/out.json");
    for (const Case &c : {Case{path("out.json"), ""},
                          Case{none, "talvolink: card image " + none +
                                         ": cannot be written: No such file or directory\n"}}) {
        SCOPED_TRACE(c.out);
        std::array<int, 2> err{};
        ASSERT_EQ(pipe(err.data()), 0);
        const pid_t child = fork();
        if (child == 0) {
            // What the child prints on standard error now goes into the pipe.
            dup2(err[1], 2);
            close(err[0]);
            change(c.out);
            // std::exit runs the exit handlers and static destructors, which is where the card can
            // still be saved. It does not unwind this function, so the child never reaches
            // TearDown and does not delete the directory the parent still reads.
            std::exit(0);  // the reader still open
        }
        // The parent must drop its own write end, or the read below would never see the end of the
        // pipe and would wait forever.
        close(err[1]);
        std::string said;
        std::array<char, 512> chunk{};
        // Read to the end before waiting for the child, so the child cannot block on a full pipe.
        for (ssize_t n = 0; (n = read(err[0], chunk.data(), chunk.size())) > 0;)
            said.append(chunk.data(), static_cast<std::size_t>(n));
        close(err[0]);
        int status = -1;
        waitpid(child, &status, 0);
        // Zero in both cases: a save that fails at the end is told on standard error and leaves
        // the exit status alone. The initial -1 keeps a failed waitpid from passing.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(said, c.said);
        if (c.said.empty()) {
            EXPECT_EQ(read_text(c.out), changed_);
        }
    }
}
#endif

}  // namespace
