// Card images from JSON text: any text is taken or refused with a reason,
// and an image taken saves as canonical text, which loads again and saves
// as the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cardsim/image/card_image.h"

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    namespace sim = talvolink::sim;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    sim::CardImage image;
    std::string error;
    if (!sim::parse_card_image(text, image, error)) {
        check(!error.empty());
        return 0;
    }
    check(image.file_count >= 1 && image.file_count <= sim::kMaxFiles);
    const std::string saved = sim::card_image_json(image);
    sim::CardImage again;
    check(sim::parse_card_image(saved, again, error));
    check(sim::card_image_json(again) == saved);
    return 0;
}
