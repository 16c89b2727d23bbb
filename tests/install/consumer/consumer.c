/* An application of the installed library: opens the simulated reader,
 * connects the card and prints its serial number. */
#include <stdio.h>

#include <talvo_calypso.h>
#include <talvolink.h>

int main(void)
{
    uint8_t serial[8] = {0};
    int16_t status = TALVOLINK_Open("sim");
    if (status == 0)
        status = TALVO_Calypso_Connect(serial);
    if (status != 0) {
        fprintf(stderr, "consumer: status %d\n", status);
        return 1;
    }
    for (int i = 0; i < 8; ++i)
        printf("%02X%s", serial[i], i < 7 ? " " : "\n");
    TALVO_Calypso_Disconnect();
    TALVOLINK_Close();
    return 0;
}
