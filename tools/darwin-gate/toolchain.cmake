# Cross-compiling this project for macOS with Zig 0.11 (bin/zig-cc), for the
# offline macOS compile check, scripts/darwin-gate.sh. The slice and the
# deployment target come as usual: CMAKE_OSX_ARCHITECTURES (one of x86_64,
# arm64) and CMAKE_OSX_DEPLOYMENT_TARGET.
set(CMAKE_SYSTEM_NAME Darwin)

set(kravo_gate_dir "${CMAKE_CURRENT_LIST_DIR}")
set(CMAKE_C_COMPILER "${kravo_gate_dir}/bin/zig-cc")
set(CMAKE_CXX_COMPILER "${kravo_gate_dir}/bin/zig-c++")
set(CMAKE_OBJCXX_COMPILER "${kravo_gate_dir}/bin/zig-c++")
set(CMAKE_AR "${kravo_gate_dir}/bin/zig-ar" CACHE FILEPATH "LLVM's ar, through Zig")
set(CMAKE_RANLIB "${kravo_gate_dir}/bin/zig-ranlib" CACHE FILEPATH "LLVM's ranlib, through Zig")

# CMake's compiler checks build a static library instead of linking a
# program, which the build itself does soon enough.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# GoogleTest, nlohmann/json and libxml2 for macOS: cmake/Find*.cmake here.
list(PREPEND CMAKE_MODULE_PATH "${kravo_gate_dir}/cmake")
# The test programs are Mach-O and cannot run here to list their cases.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Objective-C++ sources are left out and stand-ins compiled instead.
set(CMAKE_PROJECT_kravo_usb_drivers_INCLUDE "${kravo_gate_dir}/cmake/leave_out_objcxx.cmake")
# CMake asks for install_name_tool on macOS; only `cmake --install` would
# run it, and nothing here installs.
set(CMAKE_INSTALL_NAME_TOOL /bin/false CACHE FILEPATH "Not available in the offline macOS build")
