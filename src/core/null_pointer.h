// Refusal of a null pointer that an exported function needs.
#pragma once

#include <initializer_list>

#include "core/status.h"
#include "core/trace.h"

namespace talvo {

// A pointer argument, its name in the public header, and whether the call
// needs it (a buffer of length 0 may be null).
struct Argument {
    const void *pointer;
    const char *name;
    bool needed = true;
};

// TALVO_E_PARAMETER after the one trace line "<function>:null pointer
// (<name>)" for the first needed argument that is null; 0 when all are given.
inline Status refuse_null(const char *function, std::initializer_list<Argument> arguments)
{
    for (const Argument &argument : arguments) {
        if (argument.needed && argument.pointer == nullptr) {
            Calypso_Trace("%s:null pointer (%s)", function, argument.name);
            return status::TALVO_E_PARAMETERS;
        }
    }
    return status::TALVO_OK;
}

}  // namespace talvo
