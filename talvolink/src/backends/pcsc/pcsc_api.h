// The PC/SC calls the backend makes that are spelt differently by pcsc-lite
// and WinSCard. Only calls both provide are used; WinSCard's char ("A")
// variants are chosen so that reader names are plain char strings on both.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif
#include <winscard.h>

namespace talvolink::pcsc {

#if defined(_WIN32)
using ReaderState = SCARD_READERSTATEA;
#else
using ReaderState = SCARD_READERSTATE;
#endif

inline LONG scard_list_readers(SCARDCONTEXT context, char *names, DWORD *len)
{
#if defined(_WIN32)
    return SCardListReadersA(context, nullptr, names, len);
#else
    return SCardListReaders(context, nullptr, names, len);
#endif
}

inline LONG scard_get_status_change(SCARDCONTEXT context, DWORD timeout_ms, ReaderState *states,
                                    DWORD count)
{
#if defined(_WIN32)
    return SCardGetStatusChangeA(context, timeout_ms, states, count);
#else
    return SCardGetStatusChange(context, timeout_ms, states, count);
#endif
}

inline LONG scard_connect(SCARDCONTEXT context, const char *reader, DWORD share, DWORD protocols,
                          SCARDHANDLE *card, DWORD *protocol)
{
#if defined(_WIN32)
    return SCardConnectA(context, reader, share, protocols, card, protocol);
#else
    return SCardConnect(context, reader, share, protocols, card, protocol);
#endif
}

inline LONG scard_status(SCARDHANDLE card, char *reader, DWORD *reader_len, DWORD *state,
                         DWORD *protocol, BYTE *atr, DWORD *atr_len)
{
#if defined(_WIN32)
    return SCardStatusA(card, reader, reader_len, state, protocol, atr, atr_len);
#else
    return SCardStatus(card, reader, reader_len, state, protocol, atr, atr_len);
#endif
}

}  // namespace talvolink::pcsc
