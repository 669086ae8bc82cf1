# Included right after the project's project() call (toolchain.cmake). Zig
# has no Foundation headers, so no Objective-C++ source is compiled here (the
# GNUstep type-check covers them). Once the whole project is read, each .mm
# source of each target is left out and stubs/<name>.cc, which defines the
# same functions and nothing of Foundation, is compiled in its place, so that
# the programs still link. A .mm source without a stand-in stops the
# configure. ${CMAKE_BINARY_DIR}/darwin-gate-left-out.txt lists them.
function(kravo_gate_targets_below directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    kravo_gate_targets_below("${subdirectory}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kravo_gate_leave_out_objcxx)
  set(stubs "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../stubs")
  cmake_path(NORMAL_PATH stubs)
  kravo_gate_targets_below("${CMAKE_SOURCE_DIR}" targets)
  set(report "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.mm$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
      cmake_path(GET source STEM stem)
      if(NOT EXISTS "${stubs}/${stem}.cc")
        message(FATAL_ERROR "${source} (target ${target}) cannot be compiled without Foundation, "
                            "and ${stubs}/${stem}.cc, its stand-in for the link, is missing")
      endif()
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                                  PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target} PRIVATE "${stubs}/${stem}.cc")
      string(APPEND report "${source}\t${target}\t${stubs}/${stem}.cc\n")
    endforeach()
  endforeach()
  file(WRITE "${CMAKE_BINARY_DIR}/darwin-gate-left-out.txt" "${report}")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kravo_gate_leave_out_objcxx)
