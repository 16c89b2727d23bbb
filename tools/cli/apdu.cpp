// apdu: APDUs sent to the card as given, each shown with its answer; the
// card's status words are shown, not judged.
#include <CLI/CLI.hpp>

#include <array>
#include <string>
#include <vector>

#include "card_steps.h"
#include "command.h"
#include "hex.h"
#include "open_reader.h"
#include "output.h"

namespace cli {
namespace {

struct ApduRequest {
    std::vector<std::string> texts;  // as given
    std::vector<Bytes> apdus;
};
ApduRequest apdu_request;

void arguments(CLI::App &sub)
{
    sub.add_option("APDU", apdu_request.texts,
                   "Command APDU in hex; blanks, tabs or colons between bytes")
        ->type_name("HEX")
        ->required();
}

bool check(const Parsed &, int &exit_code)
{
    for (const std::string &text : apdu_request.texts) {
        Bytes apdu;
        if (!option_value(exit_code, "APDU", text, parse_apdu(text, apdu)))
            return false;
        apdu_request.apdus.push_back(std::move(apdu));
    }
    return true;
}

int run(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect_card(serial))
        return kExitFailure;
    bool ok = true;
    for (const Bytes &cmd : apdu_request.apdus) {
        Answer answer;
        say("> %s", to_hex(cmd).c_str());
        if (!exchange_apdu(cmd, answer)) {
            ok = false;
            break;
        }
        say("< %s", answer_text(answer).c_str());
    }
    return exit_code(release_card() && ok);
}

}  // namespace

extern constexpr Command apdu_command{
    .name = "apdu",
    .help = "Connect and send APDUs, each shown with its answer",
    .options = kCardCommand | kOpenOptions,  // an APDU can be an open
    .arguments = arguments,
    .check = check,
    .run = run,
};

}  // namespace cli
