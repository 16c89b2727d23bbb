#include "failure_detail.h"

#include <cstdarg>
#include <cstdio>

#include "talvolink.h"

namespace talvolink {

// Not in an anonymous namespace: the exported function below reads it.
char detail[kFailureDetailSize];

void set_failure_detail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
}

void clear_failure_detail()
{
    detail[0] = '\0';
}

}  // namespace talvolink

extern "C" TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_FailureDetail(void)
{
    return talvolink::detail;
}
