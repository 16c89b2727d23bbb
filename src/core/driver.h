// The reader driver operations the library imports from talvolink; their
// argument values are named in talvolink.h.
#pragma once

#include "talvolink.h"
