// serial: the card's serial number; with --json, its application too (the
// FCI of a second SELECT APPLICATION).
#include <array>

#include "card_app.h"
#include "card_steps.h"
#include "command.h"
#include "hex.h"
#include "json_documents.h"
#include "open_reader.h"
#include "output.h"

namespace cli {
namespace {

int run(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect_card(serial))
        return kExitFailure;
    say("%s", to_hex(serial).c_str());
    CardApp app;
    const bool identified = !json_output() || identify_application(app);
    const bool ok = release_card() && identified;
    if (ok && json_output())
        write_json(serial_json(serial, app.fci));
    return exit_code(ok);
}

}  // namespace

extern constexpr Command serial_command{
    .name = "serial",
    .help = "Connect and print the card's serial number",
    .options = kCardCommand,
    .arguments = add_json_option,
    .run = run,
};

}  // namespace cli
