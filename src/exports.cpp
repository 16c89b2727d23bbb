// The exported C functions: each forwards to the subsystem that owns it.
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

extern "C" {

TALVO_API void TALVO_CALL TALVO_Calypso_SetTraceFile(const char *target)
{
    set_trace_target(target);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Select(uint8_t slot)
{
    return sam::select(slot);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Connect(uint8_t *atr, uint16_t *atr_len)
{
    return sam::connect(atr, atr_len);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Disconnect(void)
{
    return sam::disconnect();
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                       uint8_t *ans, uint16_t *ans_len)
{
    return sam::exchange(cmd, cmd_len, ans, ans_len);
}

TALVO_API uint16_t TALVO_CALL TALVO_CalypsoSam_SW(void)
{
    return sam::last_status_word();
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_SelectDiversifier(const uint8_t diversifier[8])
{
    return sam::select_diversifier(diversifier);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_GetChallenge(uint8_t challenge[4])
{
    return sam::get_challenge(challenge);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit(uint8_t key_id, uint8_t key_version,
                                                         const uint8_t *data, uint16_t data_len)
{
    return sam::digest_init(key_id, key_version, data, data_len);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit_Old(uint8_t key_number,
                                                             const uint8_t *data,
                                                             uint16_t data_len)
{
    return sam::digest_init_old(key_number, data, data_len);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestUpdate(const uint8_t *data, uint16_t data_len)
{
    return sam::digest_update(data, data_len);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestClose(uint8_t mac[4])
{
    return sam::digest_close(mac);
}

TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestAuthenticate(const uint8_t card_mac[4])
{
    return sam::digest_authenticate(card_mac);
}

TALVO_API int16_t TALVO_CALL TALVO_ConfigureForCalypso(void)
{
    return bprime::configure_reader();
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_APGEN(uint8_t address, int32_t long_form,
                                                 int32_t with_0x80, uint8_t param,
                                                 uint8_t *data, uint8_t *data_len,
                                                 uint8_t uid[4])
{
    return bprime::apgen(address, long_form, with_0x80, param, data, data_len, uid);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_ATTRIB(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4])
{
    return bprime::attrib(addr_low, addr_high, uid);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_DISC(uint8_t addr_low, uint8_t addr_high)
{
    return bprime::disc(addr_low, addr_high);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_WAIT(void)
{
    return bprime::wait();
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_R(uint8_t addr_low, uint8_t addr_high,
                                                 const uint8_t *apdu, uint8_t apdu_len,
                                                 uint8_t *resp, uint8_t *resp_len)
{
    return bprime::com_r(addr_low, addr_high, apdu, apdu_len, resp, resp_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_RA(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4], const uint8_t *apdu,
                                                  uint8_t apdu_len, uint8_t *resp,
                                                  uint8_t *resp_len)
{
    return bprime::com_ra(addr_low, addr_high, uid, apdu, apdu_len, resp, resp_len);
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

TALVO_API int16_t TALVO_CALL TALVO_Calypso_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                    uint8_t *ans, uint16_t *ans_len)
{
    return card::exchange(cmd, cmd_len, ans, ans_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_OpenSecureSession(uint8_t p1, uint8_t p2,
                                                             const uint8_t challenge[4],
                                                             uint8_t *answer,
                                                             uint16_t *answer_len)
{
    return card::open_secure_session(p1, p2, challenge, answer, answer_len);
}

TALVO_API int16_t TALVO_CALL TALVO_Calypso_CloseSecureSession(const uint8_t mac[4],
                                                              uint8_t card_mac[4])
{
    return card::close_secure_session(mac, card_mac);
}

}  // extern "C"
