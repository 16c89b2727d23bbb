// The script command: APDUs from a file or standard input, as a card
// terminal script runs them.
#include <CLI/CLI.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "calypso.h"
#include "card_steps.h"
#include "command.h"
#include "hex.h"
#include "open_reader.h"
#include "output.h"
#include "status_text.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

struct ScriptRequest {
    std::string file, open_read_text;  // as given
    std::vector<ScriptLine> lines;
    bool session = false;     // inside a secure session
    bool keep_going = false;  // past unexpected status words
    RecordRef open_read;
    bool key_named = false;  // --key-id or --key-version: else the card's key
};
ScriptRequest script_request;

void arguments(CLI::App &sub)
{
    ScriptRequest &r = script_request;
    sub.add_option("FILE", r.file,
                   "Script: APDUs in hex, 'sam:' before one for the SAM, # comments")
        ->type_name("FILE|-")
        ->required();
    sub.add_flag("--session", r.session, "Inside a secure session (fed to the SAM digest)");
    sub.add_option("--open-read", r.open_read_text,
                   "With --session: record read by the open command")
        ->type_name("SFI:RECORD");
    sub.add_flag("--keep-going", r.keep_going,
                 "Go on past a status word other than 9000 (the exit code is still 1)");
}

// The keys belong to the session, which --session asks for.
constexpr ModeOption kModes[] = {
    {"--key-index", "--session"},
    {"--key-id", "--session"},
    {"--key-version", "--session"},
};

// The whole file, or standard input for "-", as bytes (no text-mode
// translation on Windows, where a Ctrl-Z byte would end it). Returns an
// empty string, else why it could not be read.
std::string read_script(const std::string &name, std::string &text)
{
    std::FILE *file = stdin;
    if (name != "-") {
        file = std::fopen(name.c_str(), "rb");
        if (file == nullptr)
            return std::strerror(errno);
    } else {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    errno = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        text.append(buffer.data(), n);
    const int error = !std::ferror(file) ? 0 : errno != 0 ? errno : EIO;
    if (file != stdin)
        std::fclose(file);
    return error != 0 ? std::strerror(error) : std::string();
}

bool check(const Parsed &p, int &exit_code)
{
    ScriptRequest &r = script_request;
    if (!check_open_read(p, r.session, r.open_read_text, r.open_read, exit_code))
        return false;
    r.key_named = names_sam_key(p);
    std::string text;
    if (const std::string error = read_script(r.file, text); !error.empty())
        return refuse(exit_code, "script " + escaped(r.file) + ": cannot be read (" + error + ")");
    return option_value(exit_code, "script", r.file, parse_script(text, r.lines));
}

// Lets run_script connect just the sides that the script talks to.
bool any_line(const std::vector<ScriptLine> &lines, bool to_sam)
{
    for (const ScriptLine &line : lines)
        if (line.to_sam == to_sam)
            return true;
    return false;
}

// Sends the lines; false once one fails or, unless told to go on, answers
// other than 9000. unexpected counts the status words other than 9000.
bool send_lines(const ScriptRequest &request, unsigned &unexpected)
{
    for (const ScriptLine &line : request.lines) {
        const char *who = line.to_sam ? "sam" : "";
        say("%s> %s", who, to_hex(line.apdu).c_str());
        Answer answer;
        if (!(line.to_sam ? exchange_sam_apdu(line.apdu, answer)
                          : exchange_apdu(line.apdu, answer)))
            return false;
        say("%s< %s", who, answer_text(answer).c_str());
        if (answer.sw == kSwSuccess)
            continue;
        // Counted even with keep_going, so that run_script can return a failure although all lines
        // were sent.
        ++unexpected;
        complain("line %u: unexpected status word %s%s", line.number,
                 describe_sw(answer.sw).c_str(),
                 request.keep_going ? "" : "; the script stops here");
        if (!request.keep_going)
            return false;
    }
    return true;
}

// Sends the lines in order, each echoed with its answer; stops at the first
// status word other than 9000 unless told to go on.
int run_script(const Options &options, const ScriptRequest &request)
{
    const OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    unsigned unexpected = 0;
    bool ok = false;
    if (request.session) {
        SessionSteps steps(
            {options.key_index, options.key_id, options.key_version, request.key_named});
        const bool opened = steps.start(request.open_read);
        const bool sent = opened && send_lines(request, unexpected);
        if (opened && !sent)
            say("   stopped before the close: the card drops the session's changes");
        ok = sent && steps.close();
        ok = steps.release() && ok;
    } else {
        const bool card = any_line(request.lines, false);
        const bool sam = any_line(request.lines, true);
        std::array<uint8_t, 8> serial{};
        std::array<uint8_t, 64> atr{};
        uint16_t atr_len = atr.size();
        const bool card_up = !card || step("card connection", Side::Card,
                                           [&] { return TALVO_Calypso_Connect(serial.data()); });
        const bool sam_up = card_up && (!sam || step("SAM power-up", Side::Sam, [&] {
                                return TALVO_CalypsoSam_Connect(atr.data(), &atr_len);
                            }));
        ok = card_up && sam_up && send_lines(request, unexpected);
        if (card && card_up)
            ok =
                step("card release", Side::Reader, [] { return TALVO_Calypso_Disconnect(); }) && ok;
        if (sam && sam_up)
            ok = step("SAM power-down", Side::Reader,
                      [] { return TALVO_CalypsoSam_Disconnect(); }) &&
                 ok;
    }
    return ok && unexpected == 0 ? kExitOk : kExitFailure;
}

}  // namespace

extern constexpr Command script_command{
    .name = "script",
    .help = "Send the APDUs of a file (- for standard input), one per line",
    .options = kSessionCommand,
    .modes = kModes,
    .arguments = arguments,
    .check = check,
    .run = [](const Options &options) { return run_script(options, script_request); },
};

}  // namespace cli
