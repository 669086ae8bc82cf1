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
endif()
