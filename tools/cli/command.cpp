#include "command.h"

#include <CLI/CLI.hpp>

#include "output.h"

namespace cli {

bool Parsed::given(const char *option) const
{
    const CLI::Option *found = sub.get_option_no_throw(option);
    if (found == nullptr)
        found = app.get_option_no_throw(option);
    return found != nullptr && found->count() > 0;
}

bool refuse(int &exit_code, const std::string &what)
{
    complain("%s", what.c_str());
    exit_code = kExitUsage;
    return false;
}

bool option_value(int &exit_code, const char *option, const std::string &text,
                  const std::string &error)
{
    return error.empty() ||
           refuse(exit_code, std::string(option) + " " + shown(text) + ": " + error);
}

bool check_open_read(const Parsed &parsed, bool allowed, const std::string &text,
                     RecordRef &open_read, int &exit_code)
{
    if (!parsed.given("--open-read"))
        return true;
    if (!allowed)
        return refuse(exit_code, "--open-read: only with script --session");
    return option_value(exit_code, "--open-read", text,
                        parse_record_ref(text, open_read, kMaxOpenRecord));
}

}  // namespace cli
