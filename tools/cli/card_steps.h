// The steps of a secure session, each one library call or two, each told on
// standard output as it happens. A step that fails says so, with its status,
// and returns false.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kRecordSize = 29;

// A card file command of a session: read or update a record, append one.
struct RecordAction {
    enum class Kind { Read, Update, Append } kind;
    uint8_t sfi;
    uint8_t record;  // not used by Append
    Bytes data;      // 29 bytes for Update and Append
};

// A card answer: data and status word.
struct Answer {
    Bytes data;
    uint16_t sw = 0xFFFF;
};

class SessionSteps {
public:
    SessionSteps(uint8_t key_id, uint8_t key_version) : key_id_(key_id), key_version_(key_version)
    {
        ++told;
    }
    ~SessionSteps() { --told; }
    SessionSteps(const SessionSteps &) = delete;
    SessionSteps &operator=(const SessionSteps &) = delete;

    static inline int told = 0;  // sessions whose steps are being told

    bool sam_up();                                        // 1
    bool card_up();                                       // 2
    bool sam_diversified();                               // 3
    bool open(uint8_t sfi, uint8_t record);               // 4, 5
    bool run(const RecordAction &action, Answer &answer); // 6
    bool close();                                         // 7
    void release();                                       // 8

    const std::array<uint8_t, 8> &serial() const { return serial_; }

private:
    uint8_t key_id_;
    uint8_t key_version_;
    std::array<uint8_t, 8> serial_{};
    std::array<uint8_t, 4> challenge_{};
    bool sam_powered_ = false;
    bool card_connected_ = false;
};

// One APDU to the card outside a session, told with its answer.
bool exchange_apdu(const Bytes &apdu, Answer &answer);

// The APDU of a record action.
Bytes record_apdu(const RecordAction &action);

// Prints "what: <status>" to standard error and returns false, or returns
// true on 0. While the steps of a session are told (a SessionSteps lives),
// the failure is also part of that account on standard output; while an
// ExpectedFailure lives, it is only that.
bool step_ok(int16_t status, const std::string &what);

// While one lives, failing steps are part of the account only (the demo's
// torn transaction fails on purpose).
class ExpectedFailure {
public:
    ExpectedFailure() { active = true; }
    ~ExpectedFailure() { active = false; }
    ExpectedFailure(const ExpectedFailure &) = delete;
    ExpectedFailure &operator=(const ExpectedFailure &) = delete;

    static inline bool active = false;
};

}  // namespace cli
