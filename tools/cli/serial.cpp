// serial: the card's serial number.
#include <array>

#include "card_steps.h"
#include "command.h"
#include "hex.h"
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
    return exit_code(release_card());
}

}  // namespace

extern constexpr Command serial_command{
    .name = "serial",
    .help = "Connect and print the card's serial number",
    .options = kCardCommand,
    .run = run,
};

}  // namespace cli
