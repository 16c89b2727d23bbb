// The card image of a dump (the simulator's card image format, JSON).
#pragma once

#include <string>

#include "card_dump.h"

namespace talvolink::sim {
struct CardImage;
}

namespace cli {

// False when the tool was built without the simulator's card images.
bool card_images_built();

#if defined(TALVO_TOOL_CARD_IMAGES)
// The image of what was read; an empty string, else why the dump makes none
// (a part the card did not give, a file it does not let read, what an image
// cannot hold).
std::string card_image_of(const dump::CardDump &card, talvolink::sim::CardImage &image);
#endif

// card_image_of, saved to path; an empty string, else why not.
std::string write_card_image(const dump::CardDump &card, const std::string &path);

}  // namespace cli
