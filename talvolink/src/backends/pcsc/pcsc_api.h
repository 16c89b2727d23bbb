// The PC/SC calls the backend makes, one spelling for pcsc-lite and WinSCard.
// Only the calls both provide are used; WinSCard's char ("A") variants are
// named here so that reader names are plain char strings on both.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif
#include <winscard.h>

namespace talvolink::pcsc {

#if defined(_WIN32)
using ReaderState = SCARD_READERSTATEA;
inline constexpr auto scard_list_readers = &SCardListReadersA;
inline constexpr auto scard_get_status_change = &SCardGetStatusChangeA;
inline constexpr auto scard_connect = &SCardConnectA;
inline constexpr auto scard_status = &SCardStatusA;
#else
using ReaderState = SCARD_READERSTATE;
inline constexpr auto scard_list_readers = &SCardListReaders;
inline constexpr auto scard_get_status_change = &SCardGetStatusChange;
inline constexpr auto scard_connect = &SCardConnect;
inline constexpr auto scard_status = &SCardStatus;
#endif

}  // namespace talvolink::pcsc
