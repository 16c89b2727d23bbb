// The simulator's settings and faults (talvolink_sim.h), open reader or not,
// each under the simulator's lock.
#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "backends/sim/sim_reader.h"
#include "cardsim/image/card_image.h"
#include "cardsim/image/tap_schedule.h"
#include "failure_detail.h"
#include "talvolink_sim.h"

using talvolink::sim::simulator;

namespace talvolink::sim {

// The unwritable case and any value outside the enumerators both reach the last return, so every
// path yields a status.
Status file_status(FileFault fault)
{
    switch (fault) {
    case FileFault::unreadable:
        return TALVOLINK_E_FILE_UNREADABLE;
    case FileFault::malformed:
        return TALVOLINK_E_FILE_MALFORMED;
    case FileFault::unwritable:
        break;
    }
    return TALVOLINK_E_FILE_UNWRITABLE;
}

// Fills the caller's image and takes no lock, so open_with and load_card_image_file can finish
// with the file before they hold the simulator, and a refused image changes nothing there.
Status read_card_image_file(const char *path, CardImage &image)
{
    try {
        std::string error;
        FileId id;
        FileFault fault{};
        if (!load_card_image(path, image, id, error, fault)) {
            set_failure_detail("card image %s: %s", path, error.c_str());
            return file_status(fault);
        }
        return 0;
    } catch (...) {  // no memory for the error text
        // The error string may be what could not grow, so this text is built from path alone.
        set_failure_detail("card image %s: out of memory", path);
        return TALVOLINK_E_PARAMETER;
    }
}

Status read_tap_schedule_file(const char *path, TapSchedule &schedule)
{
    try {
        std::string error;
        FileFault fault{};
        if (!load_tap_schedule(path, schedule, error, fault)) {
            // The loader's text is used whole, with no path put in front as for a card image. It
            // goes through %s so that a percent sign in it is not read as a format.
            set_failure_detail("%s", error.c_str());
            return file_status(fault);
        }
        return 0;
    } catch (...) {  // no memory for the schedule, its cards or the error text
        set_failure_detail("taps %s: out of memory", path);
        return TALVOLINK_E_PARAMETER;
    }
}

// The caller must hold the simulator's lock, since card_image is read here and no lock is taken:
// sim_close, save_replaced and TALVOSIM_SaveCardImage hold it around the call. Running out of
// memory counts as an unwritable file, unlike in the read functions above.
Status save_card_image_file(const char *path)
{
    try {
        std::string error;
        if (!save_card_image(path, simulator().card_image(), error)) {
            set_failure_detail("card image %s: %s", path, error.c_str());
            return TALVOLINK_E_FILE_UNWRITABLE;
        }
        return 0;
    } catch (...) {  // no memory for the text or the error
        set_failure_detail("card image %s: out of memory", path);
        return TALVOLINK_E_FILE_UNWRITABLE;
    }
}

Status load_card_image_file(const char *path)
{
    CardImage image;
    if (const Status s = read_card_image_file(path, image); s != 0)
        return s;
    // Taken only once the file is read, so other threads do not wait for the disk. The guard lives
    // until load_image has returned its status.
    const auto lock = simulator().hold();
    return simulator().load_image(image);
}

// A refused schedule returns before the lock is taken, so one already playing goes on. The read
// function catches its own exceptions; the handler here is for what play_taps allocates.
Status play_tap_schedule_file(const char *path)
{
    try {
        TapSchedule schedule;
        if (const Status s = read_tap_schedule_file(path, schedule); s != 0)
            return s;
        const auto lock = simulator().hold();
        simulator().play_taps(std::move(schedule));
        return 0;
    } catch (...) {  // no memory for the schedule's timeline
        set_failure_detail("taps %s: out of memory", path);
        return TALVOLINK_E_PARAMETER;
    }
}

}  // namespace talvolink::sim

extern "C" {

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_Reset(void)
{
    // The guard needs its name: an unnamed one would be destroyed at the end of this statement and
    // reset would run unlocked. The same goes for the calls below.
    const auto lock = simulator().hold();
    simulator().reset();
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_PlaceCard(uint8_t where, uint8_t slot)
{
    const auto lock = simulator().hold();
    return simulator().place_card(where, slot);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_RemoveCardAfter(uint16_t commands)
{
    const auto lock = simulator().hold();
    simulator().remove_card_after(commands);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_ForceStatusWord(uint8_t target, uint8_t cla,
                                                              uint8_t ins, uint16_t sw)
{
    const auto lock = simulator().hold();
    return simulator().force_status_word(target, cla, ins, sw);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_DeferAnswer(uint8_t ins)
{
    const auto lock = simulator().hold();
    return simulator().defer_answer(ins);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_WrongCardSignature(int32_t on)
{
    const auto lock = simulator().hold();
    simulator().wrong_card_signature(on != 0);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_SetMasterKey(uint8_t target, const uint8_t key[16])
{
    if (key == nullptr)
        return TALVOLINK_E_PARAMETER;
    const auto lock = simulator().hold();
    // Despite its [16], key is a plain pointer, so the span's length rests on the caller giving 16
    // readable bytes.
    return simulator().set_master_key(target, std::span<const uint8_t, 16>(key, 16));
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_PeekRecord(uint8_t sfi, uint8_t record,
                                                         uint8_t out[TALVOSIM_RECORD_SIZE])
{
    if (out == nullptr)
        return TALVOLINK_E_PARAMETER;
    std::span<uint8_t, TALVOSIM_RECORD_SIZE> record_out(out, TALVOSIM_RECORD_SIZE);
    const auto lock = simulator().hold();
    return simulator().peek_record(sfi, record, record_out) ? 0 : TALVOLINK_E_PARAMETER;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_CardSerial(uint8_t serial[8])
{
    if (serial == nullptr)
        return TALVOLINK_E_PARAMETER;
    const auto lock = simulator().hold();
    // The reference may point into the simulator's own state, so the bytes are copied out before
    // the lock goes.
    const auto &number = simulator().card_serial();
    std::copy(number.begin(), number.end(), serial);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_LoadCardImage(const char *path)
{
    // Cleared before the null check, so that a call refused for its path does not leave an earlier
    // call's text behind.
    talvolink::clear_failure_detail();
    if (path == nullptr)
        return TALVOLINK_E_PARAMETER;
    return talvolink::sim::load_card_image_file(path);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_SaveCardImage(const char *path)
{
    talvolink::clear_failure_detail();
    if (path == nullptr)
        return TALVOLINK_E_PARAMETER;
    try {
        // Held here because save_card_image_file takes no lock. The try is for this line, where
        // due taps are applied; the save turns its own exceptions into a status.
        const auto lock = simulator().hold();
        return talvolink::sim::save_card_image_file(path);
    } catch (...) {  // no memory for a schedule's failed save
        talvolink::set_failure_detail("card image %s: out of memory", path);
        return TALVOLINK_E_PARAMETER;
    }
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_PlayTaps(const char *path)
{
    talvolink::clear_failure_detail();
    // A null path stops the schedule instead of starting one. TALVOLINK_E_FILE_UNWRITABLE then
    // means that a save made by the schedule had failed, not that the schedule still plays.
    if (path == nullptr) {
        try {
            const auto lock = simulator().hold();
            const std::string failed_save = simulator().stop_taps();
            if (failed_save.empty())
                return 0;
            talvolink::set_failure_detail("%s", failed_save.c_str());
            return TALVOLINK_E_FILE_UNWRITABLE;
        } catch (...) {  // no memory for the error text
            talvolink::set_failure_detail("taps: out of memory");
        }
        return TALVOLINK_E_PARAMETER;
    }
    return talvolink::sim::play_tap_schedule_file(path);
}
}
