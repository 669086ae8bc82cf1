# The warnings every target of this project is built with, as one interface
# target (kravo_standard_warnings) that the top-level CMakeLists.txt links to
# every target. KRAVO_WERROR makes each of them an error.
add_library(kravo_standard_warnings INTERFACE)

target_compile_options(kravo_standard_warnings INTERFACE
  -Wall
  -Wextra
  -Wpedantic
  -Wshadow
  -Wnull-dereference
  # C++ only: a class with virtual functions and a public non-virtual
  # destructor, a function that hides a base class's overloads, and a stray
  # semicolon after a function body or in a class.
  $<$<COMPILE_LANGUAGE:CXX,OBJCXX>:-Wnon-virtual-dtor -Woverloaded-virtual -Wextra-semi>
)
if(KRAVO_WERROR)
  target_compile_options(kravo_standard_warnings INTERFACE -Werror)
  # GCC 12 at -O3 (Release) warns -Wrestrict inside libstdc++ about std::string
  # concatenations that overlap nothing (GCC bug 105329, fixed in 13); the
  # Linux release, built by Debian 12's GCC 12, would fail on it. The warning
  # stays on; only that compiler's false reports are not errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(kravo_standard_warnings INTERFACE $<$<CONFIG:Release>:-Wno-error=restrict>)
  endif()
endif()
