/* Stand-in D2XX library: loads like the real one, knows its version and
 * sees no devices. */
#include "ftd2xx.h"

/* The version it stands in for, as D2XX reports one: each part's decimal
 * digits read as hex, so 1.4.30 is 0x00010430. The build gives the parts. */
#ifndef STANDIN_VERSION_PARTS
#define STANDIN_VERSION_PARTS 0x1, 0x4, 0x30
#endif
static const DWORD kVersionParts[3] = {STANDIN_VERSION_PARTS};

FT_STATUS FT_GetLibraryVersion(LPDWORD version) {
  if (version == 0) return 1;
  *version = (kVersionParts[0] << 16) | (kVersionParts[1] << 8) | kVersionParts[2];
  return 0;
}

FT_STATUS FT_CreateDeviceInfoList(LPDWORD count) {
  if (count == 0) return 1;
  *count = 0;
  return 0;
}

/* FT_DEVICE_NOT_FOUND: there is no entry at any index. The signature is
 * D2XX's own: its pointers are out-parameters that a real library fills. */
/* NOLINTBEGIN(readability-non-const-parameter) */
FT_STATUS FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id,
                                 LPDWORD location, LPVOID serial, LPVOID description,
                                 FT_HANDLE* handle) {
  /* NOLINTEND(readability-non-const-parameter) */
  (void)index;
  (void)flags;
  (void)type;
  (void)id;
  (void)location;
  (void)serial;
  (void)description;
  (void)handle;
  return 2;
}
