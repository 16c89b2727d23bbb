// talvo-calypso: Calypso cards and a SAM from the command line, through the
// talvo_calypso library and the talvolink reader driver.
#include "command.h"
#include "command_line.h"
#include "open_reader.h"
#include "output.h"

int main(int argc, char **argv)
{
    cli::Request request;
    int exit_code = cli::kExitUsage;
    if (cli::parse_command_line(argc, argv, request, exit_code)) {
        exit_code = cli::closed_exit_code(request.command->run(request.options));
        cli::report_call_fault(exit_code == cli::kExitOk);
    }
    return cli::finish_output(exit_code);
}
