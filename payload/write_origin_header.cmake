# Writes the header that tells kravo-drivers whose library the bundle carries:
#   cmake -DSTANDIN=<bool> -DLIBRARY=<the bundle's library> -DOUTPUT=<header>
#         -P write_origin_header.cmake
# For the stand-in it records the library's SHA-256 as the bundle carries it,
# so that the program can tell when the installed library is that stand-in.
if(STANDIN)
  file(SHA256 "${LIBRARY}" digest)
  set(flag 1)
else()
  set(digest "")
  set(flag 0)
endif()
file(WRITE "${OUTPUT}" "// Written by payload/write_origin_header.cmake; see src/core/payload_origin.h.
#pragma once
#define KRAVO_PAYLOAD_IS_STANDIN ${flag}
#define KRAVO_STANDIN_LIBRARY_SHA256 \"${digest}\"
")
