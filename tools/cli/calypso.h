// Calypso's numbers (common/calypso/: instructions, status words, file
// identifiers, application type bits), named plainly in the tool.
#pragma once

#include "calypso/application_type.h"
#include "calypso/file_identifiers.h"
#include "calypso/instructions.h"
#include "calypso/status_words.h"

namespace cli {

using namespace calypso;

}  // namespace cli
