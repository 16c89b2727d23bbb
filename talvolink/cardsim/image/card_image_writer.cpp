// Card images written as JSON text (card_image.h), in the canonical form:
// fixed key order, upper-case hex. Exceptions stay inside the image's files.
#include <algorithm>
#include <array>
#include <string>

#include "cardsim/image/card_image.h"
#include "cardsim/image/card_image_fields.h"
#include "cardsim/image/whole_file.h"
#include "cardsim/text/access_text.h"
#include "cardsim/text/hex_text.h"

namespace talvolink::sim {
namespace {

using namespace fields;

Json pin_json(const Pin &pin)
{
    Json j = Json::object();
    j["code"] = hex_text(pin.code);
    j["attempts"] = pin.attempts;
    return j;
}

Json key_json(const KeyRef &key)
{
    Json j = Json::object();
    j["kif"] = hex_text(std::span(&key.kif, 1));
    j["kvc"] = hex_text(std::span(&key.kvc, 1));
    return j;
}

Json file_json(const CardImage &image, const FileDef &file)
{
    const std::array<uint8_t, 2> lid = {static_cast<uint8_t>(file.lid >> 8),
                                        static_cast<uint8_t>(file.lid)};
    const std::span<const uint8_t> contents = image.contents(file, image.data);
    Json j = Json::object();
    j["sfi"] = hex_text(std::span(&file.sfi, 1));
    j["lid"] = hex_text(lid);
    j["type"] = std::string(type_name(file.type));
    switch (file.type) {
    case FileType::linear:
    case FileType::cyclic: {
        j["record_size"] = file.record_size;
        Json records = Json::array();
        for (std::size_t r = 0; r < file.records; ++r)
            records.push_back(hex_text(contents.subspan(r * file.record_size, file.record_size)));
        j["records"] = std::move(records);
        break;
    }
    case FileType::counters:
    case FileType::simulated_counter: {
        j["record_size"] = file.record_size;
        const std::size_t count =
            file.type == FileType::simulated_counter ? 1 : file.record_size / kCounterSize;
        Json counters = Json::array();
        for (std::size_t i = 0; i < count; ++i)
            counters.push_back(get_counter(contents.subspan(i * kCounterSize, kCounterSize)));
        j["counters"] = std::move(counters);
        break;
    }
    case FileType::binary:
        j["size"] = file.record_size;
        j["data"] = hex_text(contents);
        break;
    }
    Json access = Json::object();
    for (std::size_t op = 0; op < kOperations; ++op)
        if (applies(file.type, static_cast<Operation>(op)))
            access[std::string(kOperationNames[op])] =
                access_text(file.access[op].mode, file.access[op].keys);
    j["access"] = std::move(access);
    return j;
}

bool same_sam(const SamImage &a, const SamImage &b)
{
    const auto same_key = [](const KeyRef &x, const KeyRef &y) {
        return x.kif == y.kif && x.kvc == y.kvc;
    };
    return a.serial == b.serial && a.key_count == b.key_count &&
           std::equal(a.keys.begin(), a.keys.begin() + a.key_count, b.keys.begin(), same_key);
}

}  // namespace

std::string card_image_json(const CardImage &image)
{
    Json j = Json::object();
    j["revision"] = static_cast<int>(image.revision);
    j["serial"] = hex_text(image.serial);
    if (image.revision != Revision::r1)
        j["aid"] = hex_text(image.aid_bytes());
    j["startup"] = hex_text(image.startup);
    j["transaction_counter"] = image.transaction_counter;
    j["invalidated"] = image.data.invalidated;
    if (image.has_stored_value()) {
        const StoredValue &sv = image.data.sv;
        Json stored = Json::object();
        stored["balance"] = sv.balance;
        stored["transaction_number"] = sv.transaction_number;
        stored["last_signature"] = hex_text(sv.last_signature);
        j["stored_value"] = std::move(stored);
    }
    if (has_pin(image))
        j["pin"] = pin_json(image.data.pin);
    Json keys = Json::object();
    for (std::size_t k = 0; k < kKeyIndexes; ++k)
        keys[std::to_string(k + 1)] = key_json(image.keys[k]);
    j["keys"] = std::move(keys);
    Json files = Json::array();
    for (const FileDef &file : image.file_defs())
        files.push_back(file_json(image, file));
    j["files"] = std::move(files);
    if (!same_sam(image.sam, default_card_image().sam)) {
        Json sam = Json::object();
        sam["serial"] = hex_text(image.sam.serial);
        Json sam_keys = Json::array();
        for (std::size_t i = 0; i < image.sam.key_count && i < kMaxSamKeys; ++i)
            sam_keys.push_back(key_json(image.sam.keys[i]));
        sam["keys"] = std::move(sam_keys);
        j["sam"] = std::move(sam);
    }
    return j.dump(2) + "\n";
}

bool save_card_image(const char *path, const CardImage &image, std::string &error)
{
    if (path == nullptr) {
        error = "no path";
        return false;
    }
    try {
        return replace_whole_file(path, card_image_json(image), error);
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

}  // namespace talvolink::sim
