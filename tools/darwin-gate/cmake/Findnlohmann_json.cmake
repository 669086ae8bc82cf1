# nlohmann/json for the offline macOS build (toolchain.cmake): Debian's
# header-only library, seen through a folder that holds nothing else, so that
# no Linux header comes along.
find_path(KRAVO_GATE_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(KRAVO_GATE_HOST_NLOHMANN)
  set(nlohmann_json_INCLUDE_DIR "${CMAKE_BINARY_DIR}/darwin-gate/nlohmann_json")
  file(MAKE_DIRECTORY "${nlohmann_json_INCLUDE_DIR}")
  file(CREATE_LINK "${KRAVO_GATE_HOST_NLOHMANN}/nlohmann" "${nlohmann_json_INCLUDE_DIR}/nlohmann"
       SYMBOLIC)
  # The version macros, in one of these depending on the release.
  file(GLOB version_headers "${KRAVO_GATE_HOST_NLOHMANN}/nlohmann/json.hpp"
       "${KRAVO_GATE_HOST_NLOHMANN}/nlohmann/detail/abi_macros.hpp")
  set(version_lines)
  foreach(header IN LISTS version_headers)
    file(STRINGS "${header}" lines REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
    list(APPEND version_lines ${lines})
  endforeach()
  set(nlohmann_json_VERSION)
  foreach(part MAJOR MINOR PATCH)
    if("${version_lines}" MATCHES "NLOHMANN_JSON_VERSION_${part} +([0-9]+)")
      list(APPEND nlohmann_json_VERSION ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN nlohmann_json_VERSION "." nlohmann_json_VERSION)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(nlohmann_json
  REQUIRED_VARS nlohmann_json_INCLUDE_DIR VERSION_VAR nlohmann_json_VERSION)
if(nlohmann_json_FOUND AND NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${nlohmann_json_INCLUDE_DIR}")
endif()
