// The exported C functions, and the one place where the application's
// arguments are checked: each refuses what its subsystem cannot take, then
// forwards to it with spans that the code behind trusts.
#include <cstddef>
#include <span>

#include "talvo_calypso.h"

#include "bprime/data_frames.h"
#include "bprime/link_commands.h"
#include "card/connection.h"
#include "card/exchange.h"
#include "card/secure_session.h"
#include "core/trace.h"
#include "sam/sam_channel.h"
#include "sam/sam_commands.h"

using namespace talvo;

namespace {

// The refusal of a pointer that the call needs and the application left null:
// TALVO_E_PARAMETERS after the one trace line "<function>:null pointer
// (<argument>)". Each call checks its pointers in a fixed order, the one to
// a buffer's length before the buffer, and refuses the first one missing.
[[gnu::cold, gnu::noinline]] Status refuse_null(const char *function, const char *argument)
{
    Calypso_Trace("%s:null pointer (%s)", function, argument);
    return status::TALVO_E_PARAMETERS;
}

// A buffer of len bytes: it may be null only when it is empty.
constexpr bool missing(const void *buffer, std::size_t len)
{
    // A null pointer with len 0 passes and becomes an empty span, which suits a command without
    // data; null with len 5 is refused. A non-null pointer passes whatever len is, since nothing
    // here can measure the buffer behind it.
    return buffer == nullptr && len > 0;
}

// The N bytes at p, a parameter that the header declares as an array of N.
template <std::size_t N, typename T>
constexpr std::span<T, N> array_at(T *p)
{
    // The fixed extent puts N into the type, so a 4-byte span cannot be handed to a function that
    // takes 8. The pointer itself carries no size: the caller has ruled out null, and the
    // application must really own N bytes there.
    return std::span<T, N>(p, N);
}

}  // namespace

extern "C" {

TALVO_API void TALVO_CALL TALVO_Calypso_SetTraceFile(const char *target)
{
    set_trace_target(target);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Select(uint8_t slot)
{
    // This stores the slot number without calling the driver, so it returns TALVO_OK for every
    // value; a slot that the driver rejects shows up at the next connect or exchange.
    return sam::select(slot);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Connect(uint8_t *atr, uint16_t *atr_len)
{
    constexpr const char *kName = "TALVO_CalypsoSam_Connect";
    if (atr_len == nullptr)
        return refuse_null(kName, "atr_len");
    if (missing(atr, *atr_len))
        return refuse_null(kName, "atr");
    // *atr_len serves twice: its value is copied into the span as the capacity, and the same
    // variable is then the reference that receives the length. With 33 on entry and an answer to
    // reset of 20 bytes, the span stays 33 long and the application reads back 20.
    return sam::connect(std::span(atr, *atr_len), *atr_len);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Disconnect(void)
{
    return sam::disconnect();
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                       uint8_t *ans, uint16_t *ans_len)
{
    constexpr const char *kName = "TALVO_CalypsoSam_Exchange";
    // Ahead of the checks, so that TALVO_CalypsoSam_SW after a refused call gives kSwNone and not
    // the word of an earlier command. The SAM commands below start the same way for that reason.
    sam::forget_status_word();
    if (missing(cmd, cmd_len))
        return refuse_null(kName, "cmd");
    if (ans_len == nullptr)
        return refuse_null(kName, "ans_len");
    if (missing(ans, *ans_len))
        return refuse_null(kName, "ans");
    // TALVO_OK here means only that the exchange took place: an answer ending in 0x6985 also
    // returns it, and the application has to read TALVO_CalypsoSam_SW to learn the outcome. The
    // named commands below map the word to a status instead.
    return sam::exchange(std::span(cmd, cmd_len), std::span(ans, *ans_len), *ans_len);
}

TALVO_API uint16_t TALVO_CALL TALVO_CalypsoSam_SW(void)
{
    return sam::last_status_word();
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_SelectDiversifier(const uint8_t diversifier[8])
{
    sam::forget_status_word();
    if (diversifier == nullptr)
        return refuse_null("TALVO_CalypsoSam_SelectDiversifier", "diversifier");
    return sam::select_diversifier(array_at<sam::kDiversifierSize>(diversifier));
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_GetChallenge(uint8_t challenge[4])
{
    sam::forget_status_word();
    if (challenge == nullptr)
        return refuse_null("TALVO_CalypsoSam_GetChallenge", "challenge");
    // The four bytes are written only when the SAM answers 0x9000 with exactly 6 bytes, the result
    // and the status word; otherwise the application's array keeps what it held.
    return sam::get_challenge(array_at<sam::kResultSize>(challenge));
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit(uint8_t key_id, uint8_t key_version,
                                                         const uint8_t *data, uint16_t data_len)
{
    sam::forget_status_word();
    if (missing(data, data_len))
        return refuse_null("TALVO_CalypsoSam_DigestInit", "data");
    // The length is checked in digest_init, which takes up to 249 bytes: 5 header bytes, 2 key
    // bytes and 249 of data fill its 256-byte buffer. 250 bytes give TALVO_E_LENGTH with nothing
    // sent.
    return sam::digest_init(key_id, key_version, std::span(data, data_len));
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit_Old(uint8_t key_number,
                                                             const uint8_t *data, uint16_t data_len)
{
    sam::forget_status_word();
    if (missing(data, data_len))
        return refuse_null("TALVO_CalypsoSam_DigestInit_Old", "data");
    // The key number travels in P2 and not in the data, which leaves room for 251 bytes, two more
    // than TALVO_CalypsoSam_DigestInit takes.
    return sam::digest_init_old(key_number, std::span(data, data_len));
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestUpdate(const uint8_t *data, uint16_t data_len)
{
    sam::forget_status_word();
    if (missing(data, data_len))
        return refuse_null("TALVO_CalypsoSam_DigestUpdate", "data");
    // One call carries at most 123 bytes and is not split: longer data gives TALVO_E_LENGTH, so
    // the application has to feed it in several calls.
    return sam::digest_update(std::span(data, data_len));
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestClose(uint8_t mac[4])
{
    sam::forget_status_word();
    if (mac == nullptr)
        return refuse_null("TALVO_CalypsoSam_DigestClose", "mac");
    // Unlike the challenge, an answer longer than 6 bytes is accepted here, and its first 4 bytes
    // are taken.
    return sam::digest_close(array_at<sam::kResultSize>(mac));
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestAuthenticate(const uint8_t card_mac[4])
{
    sam::forget_status_word();
    if (card_mac == nullptr)
        return refuse_null("TALVO_CalypsoSam_DigestAuthenticate", "card_mac");
    return sam::digest_authenticate(array_at<sam::kResultSize>(card_mac));
}

TALVO_API int16_t TALVO_CALL TALVO_ConfigureForCalypso(void)
{
    return bprime::configure_reader();
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_APGEN(uint8_t address, int32_t long_form,
                                                 int32_t with_0x80, uint8_t param, uint8_t *data,
                                                 uint8_t *data_len, uint8_t uid[4])
{
    return bprime::apgen(address, long_form, with_0x80, param, data, data_len, uid);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_ATTRIB(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4])
{
    if (uid == nullptr)
        return refuse_null("TALVO_Calypso_ATTRIB", "uid");
    return bprime::attrib(addr_low, addr_high, array_at<bprime::kUidSize>(uid));
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_DISC(uint8_t addr_low, uint8_t addr_high)
{
    return bprime::disc(addr_low, addr_high);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_WAIT(void)
{
    return bprime::wait();
}

// An APDU too long for the frame is refused unsent, without a trace line.
TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_R(uint8_t addr_low, uint8_t addr_high,
                                                 const uint8_t *apdu, uint8_t apdu_len,
                                                 uint8_t *resp, uint8_t *resp_len)
{
    // The null test precedes the length test, so a null apdu with an excessive length gives
    // TALVO_E_PARAMETERS and a trace line, not TALVO_E_LENGTH.
    if (missing(apdu, apdu_len))
        return refuse_null("TALVO_Calypso_COM_R", "apdu");
    if (apdu_len > bprime::kComRMaxApdu)
        return status::TALVO_E_LENGTH;
    return bprime::com_r(addr_low, addr_high, std::span(apdu, apdu_len), resp, resp_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_RA(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4], const uint8_t *apdu,
                                                  uint8_t apdu_len, uint8_t *resp,
                                                  uint8_t *resp_len)
{
    constexpr const char *kName = "TALVO_Calypso_COM_RA";
    if (uid == nullptr)
        return refuse_null(kName, "uid");
    if (missing(apdu, apdu_len))
        return refuse_null(kName, "apdu");
    if (apdu_len > bprime::kComRaMaxApdu)
        return status::TALVO_E_LENGTH;
    return bprime::com_ra(addr_low, addr_high, array_at<bprime::kUidSize>(uid),
                          std::span(apdu, apdu_len), resp, resp_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_Select(uint8_t channel)
{
    return card::select(channel);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_Connect(uint8_t serial[8])
{
    return card::connect(serial);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_Disconnect(void)
{
    return card::disconnect();
}

TALVO_API uint16_t TALVO_CALL TALVO_Calypso_SW(void)
{
    return card::last_status_word();
}

// In a session the answer must reach the digest as the card sent it, so an
// answer buffer is needed even for a capacity of 0.
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                    uint8_t *ans, uint16_t *ans_len)
{
    constexpr const char *kName = "TALVO_Calypso_Exchange";
    if (missing(cmd, cmd_len))
        return refuse_null(kName, "cmd");
    if (ans_len == nullptr)
        return refuse_null(kName, "ans_len");
    // Written out because missing() would let a null ans with capacity 0 pass in every case. That
    // call is accepted outside a session and refused inside one.
    if (ans == nullptr && (*ans_len > 0 || card::in_session()))
        return refuse_null(kName, "ans");
    return card::exchange(std::span(cmd, cmd_len), std::span(ans, *ans_len), *ans_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_OpenSecureSession(uint8_t p1, uint8_t p2,
                                                             const uint8_t challenge[4],
                                                             uint8_t *answer, uint16_t *answer_len)
{
    // Runs before the pointer test, so even a call refused for a null challenge ends the session
    // in progress.
    card::end_session();
    if (challenge == nullptr)
        return refuse_null("TALVO_Calypso_OpenSecureSession", "challenge");
    return card::open_secure_session(p1, p2, array_at<card::kSignatureSize>(challenge), answer,
                                     answer_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_CloseSecureSession(const uint8_t mac[4],
                                                              uint8_t card_mac[4])
{
    constexpr const char *kName = "TALVO_Calypso_CloseSecureSession";
    // Comes before anything that can fail, so neither a null pointer nor a failing close leaves
    // the session running on this side.
    card::end_session();
    if (mac == nullptr)
        return refuse_null(kName, "mac");
    // The output is checked before the close is forwarded, so a missing card_mac cannot come to
    // light after the card has already been asked to close.
    if (card_mac == nullptr)
        return refuse_null(kName, "card_mac");
    return card::close_secure_session(array_at<card::kSignatureSize>(mac),
                                      array_at<card::kSignatureSize>(card_mac));
}

}  // extern "C"
