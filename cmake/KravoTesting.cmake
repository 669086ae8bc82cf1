# One way to register a test, so that every test has a time limit that suits
# it and GoogleTest cases show up one by one.
include(GoogleTest)

# kravo_add_test(NAME <name> COMMAND <command> [<arg>...] TIMEOUT <seconds>
#                [ENVIRONMENT <var=value>...] [SKIP_RETURN_CODE <code>]
#                [SKIP_REGULAR_EXPRESSION <regex>])
# A test run as one command, stopped and failed after TIMEOUT seconds.
# Without root, a test that says it skipped (SKIP_RETURN_CODE or
# SKIP_REGULAR_EXPRESSION) shows as skipped, not as passed.
function(kravo_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TIMEOUT;SKIP_RETURN_CODE;SKIP_REGULAR_EXPRESSION"
                        "COMMAND;ENVIRONMENT")
  if(NOT arg_NAME OR NOT arg_COMMAND OR NOT arg_TIMEOUT)
    message(FATAL_ERROR "kravo_add_test needs NAME, COMMAND and TIMEOUT")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kravo_add_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(DEFINED arg_SKIP_RETURN_CODE)
    set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE ${arg_SKIP_RETURN_CODE})
  endif()
  if(DEFINED arg_SKIP_REGULAR_EXPRESSION)
    set_tests_properties(${arg_NAME} PROPERTIES
                         SKIP_REGULAR_EXPRESSION "${arg_SKIP_REGULAR_EXPRESSION}")
  endif()
endfunction()

# kravo_add_gtest(TARGET <gtest executable> TIMEOUT <seconds per case>
#                 [ENVIRONMENT <var=value>...])
# Registers each GoogleTest case of TARGET as its own test, named
# <TARGET>.<Suite>.<Case>, so that a failure names its case and a stuck case
# fails after TIMEOUT seconds. A case that calls GTEST_SKIP() shows as
# skipped. The cases are listed right after the build, given a fixed
# DISCOVERY_TIMEOUT.
function(kravo_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;TIMEOUT" "ENVIRONMENT")
  if(NOT arg_TARGET OR NOT arg_TIMEOUT)
    message(FATAL_ERROR "kravo_add_gtest needs TARGET and TIMEOUT")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kravo_add_gtest(${arg_TARGET}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${arg_TARGET}
    TEST_PREFIX "${arg_TARGET}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
