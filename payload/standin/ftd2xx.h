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

#define KRAVO_STANDIN_D2XX 1

/* Reports the library version as 0x00MMmmpp: 0x00010430 for 1.4.30. */
FT_STATUS FT_GetLibraryVersion(LPDWORD version);

#ifdef __cplusplus
}
#endif

#endif
