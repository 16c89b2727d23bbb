/*
 * A caller built as MSVC builds one (MSVC's ABI, talvo_calypso.lib, no
 * MinGW runtime, not even a C runtime): connects to the simulated card and
 * prints its serial number and status word. The few KERNEL32 functions it
 * needs are declared here.
 */
#include "talvo_calypso.h"
#include "talvolink.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *bytes, unsigned long count,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void say(const char *text)
{
    unsigned long len = 0;
    unsigned long written = 0;
    while (text[len] != '\0')
        ++len;
    WriteFile(GetStdHandle((unsigned long)-11), text, len, &written, 0);
}

static void say_hex(const uint8_t *bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[4];
    int i;
    text[2] = ' ';
    text[3] = '\0';
    for (i = 0; i < count; ++i) {
        text[0] = digits[bytes[i] >> 4];
        text[1] = digits[bytes[i] & 0x0F];
        say(text);
    }
}

void __stdcall mainCRTStartup(void)
{
    uint8_t serial[8];
    uint8_t sw[2];
    int ok = TALVOLINK_Open("sim") == 0 && TALVO_Calypso_SW() == 0xFFFF &&
             TALVO_Calypso_Connect(serial) == 0;
    const uint16_t status_word = TALVO_Calypso_SW();

    sw[0] = (uint8_t)(status_word >> 8);
    sw[1] = (uint8_t)status_word;
    ok = ok && status_word == 0x9000 && TALVO_Calypso_Disconnect() == 0;
    say("card serial number ");
    say_hex(serial, ok ? 8 : 0);
    say("\ncard status word ");
    say_hex(sw, 2);
    say(ok ? "\nMSVC-style caller passed\n" : "\nMSVC-style caller FAILED\n");
    TALVOLINK_Close();
    ExitProcess(ok ? 0 : 1);
}
