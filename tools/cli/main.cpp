// talvo-calypso: Calypso cards and a SAM from the command line, through the
// talvo_calypso library and the talvolink reader driver.
#include "command_line.h"
#include "output.h"
#include "open_reader.h"

namespace {

int run(const cli::Request &r)
{
    switch (r.command) {
    case cli::Command::Demo:
        return cli::run_demo(r.options);
    case cli::Command::Serial:
        return cli::run_serial(r.options);
    case cli::Command::Readers:
        return cli::run_readers(r.backend);
    case cli::Command::Apdu:
        return cli::run_apdu(r.options, r.apdus);
    case cli::Command::Read:
        return cli::run_read(r.options, r.read);
    case cli::Command::Session:
        return cli::run_session(r.options, r.session);
    case cli::Command::Script:
        return cli::run_script(r.options, r.script);
    }
    return cli::kExitUsage;
}

}  // namespace

int main(int argc, char **argv)
{
    cli::Request request;
    int exit_code = cli::kExitUsage;
    if (cli::parse_command_line(argc, argv, request, exit_code)) {
        exit_code = run(request);
        cli::report_call_fault(exit_code == cli::kExitOk);
    }
    return cli::finish_output(exit_code);
}
