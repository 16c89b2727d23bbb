// Card images through the driver: "sim:card=PATH", TALVOSIM_LoadCardImage
// and TALVOSIM_SaveCardImage, and what each refuses.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fifo_feeder.h"
#include "file_limit.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

std::string read_text(const std::filesystem::path &path)
{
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
        TALVOSIM_Reset();
        dir_ = std::filesystem::temp_directory_path() /
               ("talvo_driver_image_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        TALVOLINK_Close();
        TALVOSIM_Reset();
        std::filesystem::remove_all(dir_);
    }

    std::string path(const char *name) const { return (dir_ / name).string(); }

    std::string write(const char *name, const std::string &text) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return path(name);
    }

    // The simulator's card as TALVOSIM_SaveCardImage writes it.
    std::string saved() const
    {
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
    EXPECT_EQ(TALVO_SetConfig(2), 0) << "the reader is open";
}

TEST_F(DriverImage, ResetBringsTheBuiltInCardBack)
{
    ASSERT_EQ(TALVOSIM_LoadCardImage(card("revision1").c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(saved(), read_text(card("revision1")));
    ASSERT_EQ(TALVOSIM_Reset(), 0);
    EXPECT_EQ(saved(), read_text(card("default")));
}

TEST_F(DriverImage, EveryShippedImageSavesAsItWasLoaded)
{
    for (const char *name : {"default", "revision1", "revision2", "revision3"}) {
        SCOPED_TRACE(name);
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
    std::string text = read_text(card("revision2"));
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::vector<BadImage> &bad_images()
{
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
    ASSERT_EQ(TALVOSIM_LoadCardImage(card("revision2").c_str()), 0) << TALVOLINK_FailureDetail();
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    for (const BadImage &bad : bad_images()) {
        SCOPED_TRACE(bad.name);
        const std::string file = write("bad.json", bad.text);
        EXPECT_EQ(TALVOLINK_Open(("sim:card=" + file).c_str()), TALVOLINK_E_PARAMETER);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": " + bad.error);
        EXPECT_EQ(TALVOSIM_LoadCardImage(file.c_str()), TALVOLINK_E_PARAMETER);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": " + bad.error);
        EXPECT_EQ(saved(), read_text(card("revision2"))) << "the simulator keeps its card";
        std::array<uint8_t, 12> id{};
        EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0) << "the open reader stays open, as it was";
    }
}

TEST_F(DriverImage, AnUnreadableImageRefusesTheOpen)
{
    const std::string missing = path("none.json");
    EXPECT_EQ(TALVOLINK_Open(("sim:card=" + missing).c_str()), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOLINK_FailureDetail(),
              "card image " + missing + ": cannot be read: No such file or directory");
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER);
    EXPECT_EQ(saved(), read_text(card("default")));
}

TEST_F(DriverImage, OtherParametersAreRefused)
{
    struct Case {
        const char *reader;
        const char *detail;
    };
    for (const Case &c : {
             Case{"sim:x", "x: not a parameter of the simulated reader (card=PATH, taps=PATH)"},
             Case{"sim:card",
                  "card: not a parameter of the simulated reader (card=PATH, taps=PATH)"},
             Case{"sim:Card=a.json",
                  "Card=a.json: not a parameter of the simulated reader (card=PATH, taps=PATH)"},
             Case{"sim:taps",
                  "taps: not a parameter of the simulated reader (card=PATH, taps=PATH)"},
             Case{"sim:card=", "card=: no path"},
             Case{"sim:taps=", "taps=: no path"},
         }) {
        EXPECT_EQ(TALVOLINK_Open(c.reader), TALVOLINK_E_PARAMETER) << c.reader;
        EXPECT_STREQ(TALVOLINK_FailureDetail(), c.detail) << c.reader;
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
    ASSERT_EQ(TALVOLINK_Open(("sim:card=" + file).c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(saved(), read_text(card("revision1")));
}

TEST_F(DriverImage, LoadAndSaveRefuseWhatTheyCannotDo)
{
    EXPECT_EQ(TALVOSIM_LoadCardImage(nullptr), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_SaveCardImage(nullptr), TALVOLINK_E_PARAMETER);
    const std::string unwritable = path("none/saved.json");
    EXPECT_EQ(TALVOSIM_SaveCardImage(unwritable.c_str()), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOLINK_FailureDetail(),
              "card image " + unwritable + ": cannot be written: No such file or directory");
    EXPECT_EQ(TALVOSIM_SaveCardImage(path("ok.json").c_str()), 0);
    EXPECT_STREQ(TALVOLINK_FailureDetail(), "") << "a success leaves no detail";
}

TEST_F(DriverImage, AnImageThatIsNotARegularFileIsRefused)
{
    std::vector<std::string> paths = {dir_.string()};
#if !defined(_WIN32)
    paths.push_back("/dev/null");
    const std::string fifo = path("card.fifo");
    const FifoFeeder feeder(fifo, read_text(card("revision1")));
    ASSERT_TRUE(feeder.made());
    paths.push_back(fifo);
#endif
    for (const std::string &file : paths) {
        SCOPED_TRACE(file);
        EXPECT_EQ(TALVOSIM_LoadCardImage(file.c_str()), TALVOLINK_E_PARAMETER);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": not a regular file");
        EXPECT_EQ(TALVOLINK_Open(("sim:card=" + file).c_str()), TALVOLINK_E_PARAMETER);
        EXPECT_EQ(TALVOLINK_FailureDetail(), "card image " + file + ": not a regular file");
    }
    EXPECT_EQ(saved(), read_text(card("default"))) << "the simulator keeps its card";
}

#if !defined(_WIN32)
// A disk that fills under TALVOSIM_SaveCardImage: the old image is whole
// and the failure says why.
TEST_F(DriverImage, ASaveOnAFullDiskLeavesTheOldImageWhole)
{
    const std::string file = write("card.json", read_text(card("revision3")));
    const std::string said = file_limit::save_with_limit(1024, [&] {
        if (TALVOSIM_SaveCardImage(file.c_str()) == 0)
            return std::string("saved");
        return std::string(TALVOLINK_FailureDetail());
    });
    EXPECT_EQ(said, "card image " + file + ": cannot be written: File too large");
    const std::string now = read_text(file);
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
        return ans.size() < 2 ? ans : std::vector<uint8_t>(ans.end() - 2, ans.end());
    }
    // The reader open over T=CL with the image's application selected.
    static void connect(const std::string &image)
    {
        ASSERT_EQ(TALVOLINK_Open(("sim:card=" + image).c_str()), 0) << TALVOLINK_FailureDetail();
        std::array<uint8_t, 12> id{};
        ASSERT_EQ(TALVO_SetConfig(2), 0);
        ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
        ASSERT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0);
        const std::vector<uint8_t> select = {0x00, 0xA4, 0x04, 0x00, 0x09, 0x31, 0x54, 0x49,
                                             0x43, 0x2E, 0x49, 0x43, 0x41, 0x31, 0x00};
        ASSERT_EQ(status_word(exchange(select)), (std::vector<uint8_t>{0x90, 0x00}));
    }
};

const std::string kNewEnvironment = "0503AABBCCDD0000000000000000000000000000000000000000000000";

std::vector<uint8_t> update_environment()
{
    std::vector<uint8_t> cmd = {0x00, 0xDC, 0x01, 0x3C, 0x1D};  // SFI 07, record 1
    for (std::size_t i = 0; i < kNewEnvironment.size(); i += 2)
        cmd.push_back(static_cast<uint8_t>(std::stoi(kNewEnvironment.substr(i, 2), nullptr, 16)));
    return cmd;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::string kOldEnvironment = "05032A0F99AABBCC020000000000000000000000000000000000000000";

TEST_F(DriverImageChanges, AChangeOutsideASessionIsSaved)
{
    // The environment changeable at any time.
    const std::string free_image = replaced(read_text(card("revision3")),
                                            "\"update\": \"session:1\"", "\"update\": \"always\"");
    connect(write("free.json", free_image));
    ASSERT_EQ(exchange(update_environment()), (std::vector<uint8_t>{0x90, 0x00}));
    EXPECT_EQ(saved(), replaced(free_image, kOldEnvironment, kNewEnvironment));
}

TEST_F(DriverImageChanges, ASessionNotClosedLeavesOnlyItsTransactionCounter)
{
    connect(card("revision3"));
    // Key index 1 (the environment's), no record read.
    const std::vector<uint8_t> open = {0x00, 0x8A, 0x01, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44, 0x00};
    ASSERT_EQ(status_word(exchange(open)), (std::vector<uint8_t>{0x90, 0x00}));
    ASSERT_EQ(exchange(update_environment()), (std::vector<uint8_t>{0x90, 0x00}));
    EXPECT_EQ(saved(), replaced(read_text(card("revision3")), "\"transaction_counter\": 1000000",
                                "\"transaction_counter\": 999999"));
}

}  // namespace
