/* Stand-in D2XX library: loads like the real one and knows its version. */
#include "ftd2xx.h"

FT_STATUS FT_GetLibraryVersion(LPDWORD version) {
  if (version == 0) return 1;
  *version = 0x00010430;
  return 0;
}
