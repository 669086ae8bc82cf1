/* Stand-in D2XX library: loads like the real one, knows its version and
 * sees no devices. */
#include "ftd2xx.h"

FT_STATUS FT_GetLibraryVersion(LPDWORD version) {
  if (version == 0) return 1;
  *version = 0x00010430;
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
