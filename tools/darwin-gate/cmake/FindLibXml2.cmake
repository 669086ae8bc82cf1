# libxml2 for the offline macOS build (toolchain.cmake): Debian's headers,
# copied with ICU switched off (macOS's libxml2 has none, and Zig has no ICU
# headers), and ../stubs/libxml2.tbd for macOS's /usr/lib/libxml2.2.dylib.
find_path(KRAVO_GATE_HOST_LIBXML2 libxml/xmlversion.h PATHS /usr/include/libxml2
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set(LIBXML2_LIBRARY "${CMAKE_CURRENT_LIST_DIR}/../stubs/libxml2.tbd")
cmake_path(NORMAL_PATH LIBXML2_LIBRARY)
if(KRAVO_GATE_HOST_LIBXML2)
  set(LIBXML2_INCLUDE_DIR "${CMAKE_BINARY_DIR}/darwin-gate/libxml2")
  file(COPY "${KRAVO_GATE_HOST_LIBXML2}/libxml" DESTINATION "${LIBXML2_INCLUDE_DIR}")
  file(READ "${LIBXML2_INCLUDE_DIR}/libxml/xmlversion.h" version_header)
  string(REGEX REPLACE "\n#define LIBXML_ICU_ENABLED\n" "\n/* LIBXML_ICU_ENABLED: off */\n"
         version_header "${version_header}")
  file(WRITE "${LIBXML2_INCLUDE_DIR}/libxml/xmlversion.h" "${version_header}")
  string(REGEX MATCH "#define LIBXML_DOTTED_VERSION \"([0-9.]+)\"" _ "${version_header}")
  set(LIBXML2_VERSION_STRING "${CMAKE_MATCH_1}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibXml2
  REQUIRED_VARS LIBXML2_INCLUDE_DIR LIBXML2_LIBRARY VERSION_VAR LIBXML2_VERSION_STRING)
if(LibXml2_FOUND AND NOT TARGET LibXml2::LibXml2)
  add_library(LibXml2::LibXml2 UNKNOWN IMPORTED GLOBAL)
  set_target_properties(LibXml2::LibXml2 PROPERTIES
    IMPORTED_LOCATION "${LIBXML2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBXML2_INCLUDE_DIR}")
endif()
