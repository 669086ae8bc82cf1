# GoogleTest for the offline macOS build (toolchain.cmake), compiled for the
# target from the sources Debian ships in /usr/src/googletest (libgtest-dev),
# so that the test programs link as well. Like the tests, it targets macOS
# 10.15 (its users keep their own target), and it is built without this project's warnings.
find_path(KRAVO_GATE_GTEST_SOURCE src/gtest-all.cc PATHS /usr/src/googletest/googletest
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(GTest REQUIRED_VARS KRAVO_GATE_GTEST_SOURCE)
if(GTest_FOUND AND NOT TARGET GTest::gtest)
  add_library(kravo_gate_gtest STATIC "${KRAVO_GATE_GTEST_SOURCE}/src/gtest-all.cc")
  add_library(kravo_gate_gtest_main STATIC "${KRAVO_GATE_GTEST_SOURCE}/src/gtest_main.cc")
  foreach(target kravo_gate_gtest kravo_gate_gtest_main)
    # Not the project's warnings (link_libraries() in the top CMakeLists.txt).
    set_property(TARGET ${target} PROPERTY LINK_LIBRARIES "")
    target_include_directories(${target} SYSTEM PUBLIC "${KRAVO_GATE_GTEST_SOURCE}/include")
    target_include_directories(${target} PRIVATE "${KRAVO_GATE_GTEST_SOURCE}")
    target_compile_options(${target} PRIVATE -mmacosx-version-min=10.15)
  endforeach()
  target_link_libraries(kravo_gate_gtest_main PUBLIC kravo_gate_gtest)
  add_library(GTest::gtest ALIAS kravo_gate_gtest)
  add_library(GTest::gtest_main ALIAS kravo_gate_gtest_main)
endif()
