/*
 * Stand-in D2XX header, written for the KRAVO USB drivers installer so that
 * the application can be built, run and tested without FTDI's files. It is
 * installed under the real header's name and declares only what the
 * stand-in library provides.
 */
#ifndef KRAVO_STANDIN_FTD2XX_H
#define KRAVO_STANDIN_FTD2XX_H

#include "WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ULONG FT_STATUS;
typedef PVOID FT_HANDLE;

#define KRAVO_STANDIN_D2XX 1

/* Reports the library version as 0x00MMmmpp: 0x00010430 for 1.4.30. */
FT_STATUS FT_GetLibraryVersion(LPDWORD version);

/* Builds the list of attached devices and reports how many there are. The
 * stand-in sees none. */
FT_STATUS FT_CreateDeviceInfoList(LPDWORD count);

/* One entry of the list FT_CreateDeviceInfoList built: flags, type, id
 * (vendor << 16 | product), location, serial (16 bytes), description (64
 * bytes) and handle. */
FT_STATUS FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id,
                                 LPDWORD location, LPVOID serial, LPVOID description,
                                 FT_HANDLE* handle);

#ifdef __cplusplus
}
#endif

#endif
