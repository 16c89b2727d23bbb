// The readers of a backend, and the readers command that lists them.
#include "readers.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "command.h"
#include "hex.h"
#include "json_documents.h"
#include "output.h"
#include "talvolink.h"

namespace cli {
namespace {

// CLI11 writes the BACKEND argument here, and run reads it after the parse; the initial value
// stands when the argument is left out.
std::string listed_backend = "pcsc";  // the readers command's BACKEND

void arguments(CLI::App &sub)
{
    sub.add_option("BACKEND", listed_backend, "Driver backend whose readers to list")
        ->type_name("NAME")
        ->capture_default_str();
    add_json_option(sub);
}

int run(const Options &)
{
    const std::string title = backend_title(listed_backend);
    std::vector<ReaderInfo> readers;
    if (!step("listing the " + title + " readers", Side::Reader,
              [&] { return list_readers(listed_backend, readers); }))
        return kExitFailure;
    // An empty list is no failure: the command still ends with kExitOk and, with --json, still
    // writes its document.
    if (readers.empty())
        say("no %s reader", title.c_str());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const ReaderInfo &r = readers[i];
        say("%u: %s", static_cast<unsigned>(i), escaped(r.name).c_str());
        if (r.card_present)
            say("   card present, ATR %s", to_hex(r.atr).c_str());
        else
            say("   no card");
    }
    if (json_output())
        write_json(readers_json(listed_backend, readers));
    return kExitOk;
}

}  // namespace

int16_t list_readers(const std::string &backend, std::vector<ReaderInfo> &readers)
{
    // Room for 16 readers at first. count goes in as the room available; when the driver says that
    // is too small, the list grows to the count it gave back and the call is made once more. 20
    // readers, for example, take two calls.
    std::vector<talvolink_reader_info> found(16);
    auto count = static_cast<uint16_t>(found.size());
    int16_t s = TALVOLINK_ListReaders(backend.c_str(), found.data(), &count);
    if (s == TALVOLINK_E_BUFFER_TOO_SMALL) {
        found.resize(count);
        s = TALVOLINK_ListReaders(backend.c_str(), found.data(), &count);
    }
    if (s != 0)
        return s;
    readers.clear();
    // Bounded by both numbers, so that a count above the entries held cannot index past found.
    for (std::size_t i = 0; i < count && i < found.size(); ++i) {
        const talvolink_reader_info &r = found[i];
        // The driver's length is capped at the field's size before it marks the end of the copy.
        const std::size_t atr_len = std::min<std::size_t>(r.atr_len, sizeof r.atr);
        // strnlen also copes with a name that fills its whole field and has no NUL.
        readers.push_back({std::string(r.name, strnlen(r.name, sizeof r.name)), r.card_present != 0,
                           Bytes(r.atr, r.atr + atr_len)});
    }
    return 0;
}

std::string backend_title(const std::string &backend)
{
    return backend == "pcsc" ? "PC/SC" : escaped(backend);
}

extern constexpr Command readers_command{
    .name = "readers",
    .help = "List the PC/SC readers, whether a card is in each, its ATR",
    .arguments = arguments,
    .run = run,
};

}  // namespace cli
