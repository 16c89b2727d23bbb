#include "commands.h"

#include <cstdio>

#include "hex.h"
#include "reader_setup.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

// The reader is open for the life of a command and closed on every path.
class OpenReader {
public:
    explicit OpenReader(const Options &options) : ok_(set_up_reader(options)) {}
    ~OpenReader() { close_reader(); }
    OpenReader(const OpenReader &) = delete;
    OpenReader &operator=(const OpenReader &) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

bool connect(std::array<uint8_t, 8> &serial)
{
    return step_ok(TALVO_Calypso_Connect(serial.data()), "card connection");
}

bool disconnect()
{
    return step_ok(TALVO_Calypso_Disconnect(), "card release");
}

void print_answer(const Answer &a)
{
    std::printf("%s%sSW %04X\n", to_hex(a.data).c_str(), a.data.empty() ? "" : "  ", a.sw);
}

}  // namespace

int run_serial(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect(serial))
        return 1;
    std::printf("%s\n", to_hex(serial).c_str());
    return disconnect() ? 0 : 1;
}

int run_apdu(const Options &options, const std::vector<std::string> &apdus)
{
    std::vector<Bytes> commands;
    for (const std::string &text : apdus) {
        const auto bytes = parse_hex(text);
        if (!bytes || bytes->empty() || bytes->size() > 255) {
            std::fprintf(stderr, "talvo-calypso: not an APDU in hex: %s\n", text.c_str());
            return 2;
        }
        commands.push_back(*bytes);
    }
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect(serial))
        return 1;
    int rc = 0;
    for (const Bytes &cmd : commands) {
        Answer answer;
        if (!exchange_apdu(cmd, answer)) {
            rc = 1;
            break;
        }
        print_answer(answer);
    }
    return disconnect() && rc == 0 ? 0 : 1;
}

int run_read(const Options &options, unsigned sfi, unsigned record)
{
    if (sfi == 0 || sfi > 30 || record == 0 || record > 255) {
        std::fprintf(stderr, "talvo-calypso: read: SFI 1..30 and RECORD 1..255\n");
        return 2;
    }
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect(serial))
        return 1;
    Answer answer;
    const RecordAction read{RecordAction::Kind::Read, static_cast<uint8_t>(sfi),
                            static_cast<uint8_t>(record), {}};
    const bool ok = exchange_apdu(record_apdu(read), answer);
    if (ok)
        print_answer(answer);
    const bool released = disconnect();
    if (ok && answer.sw != 0x9000)
        std::fprintf(stderr, "talvo-calypso: the card refused the read: SW %04X\n", answer.sw);
    return ok && released && answer.sw == 0x9000 ? 0 : 1;
}

int run_session(const Options &options, const SessionRequest &request)
{
    OpenReader reader(options);
    if (!reader)
        return 1;
    SessionSteps steps(static_cast<uint8_t>(options.key_id), static_cast<uint8_t>(options.key_version));
    bool ok = steps.sam_up() && steps.card_up() && steps.sam_diversified() &&
              steps.open(static_cast<uint8_t>(request.open_sfi), static_cast<uint8_t>(request.open_record));
    for (std::size_t i = 0; ok && i < request.actions.size(); ++i) {
        Answer answer;
        ok = steps.run(request.actions[i], answer);
    }
    ok = ok && steps.close();
    steps.release();
    return ok ? 0 : 1;
}

}  // namespace cli
