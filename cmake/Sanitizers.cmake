# Sanitizer and fuzzer instrumentation for the whole build, written once for
# the asan and fuzz presets (CMakePresets.json). Included before any target.
option(KRAVO_SANITIZE "Build everything under AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(KRAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The code under test carries libFuzzer's coverage instrumentation too, so
# that the fuzzers do not run blind; only the fuzz targets themselves link
# libFuzzer (fuzz/CMakeLists.txt).
if(KRAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KRAVO_FUZZ needs clang (libFuzzer); use: cmake --preset fuzz")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
