# The notices written from a header: FTDI's leading comment copied byte for
# byte, CR LF line ends and all, and a header without FTDI's notice refused.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P notices_test.cmake
cmake_minimum_required(VERSION 3.25)

set(script "${SOURCE_DIR}/payload/write_notices.cmake")
set(template "${SOURCE_DIR}/THIRD-PARTY-NOTICES.in")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(write_notices header standin output result_var error_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DTEMPLATE=${template}" "-DHEADER=${header}"
            "-DSTANDIN=${standin}" "-DOUTPUT=${output}" -P "${script}"
    RESULT_VARIABLE result ERROR_VARIABLE error)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

# Reports `message` as a failure unless `condition` (if() syntax) holds.
macro(check condition message)
  cmake_language(EVAL CODE "if(NOT (${condition}))
    message(SEND_ERROR [==[FAILED: ${message}]==])
  endif()")
endmacro()

# A fixture laid out as FTDI's headers are: the notice first, CR LF line ends,
# a byte that is not ASCII, then code.
set(comment "/*++\r\nCopyright (c) Fixture Ltd é\r\n"
            "FTDI DRIVERS MAY BE USED ONLY IN CONJUNCTION WITH PRODUCTS BASED ON FTDI PARTS.\r\n"
            "FTDI DRIVERS MAY BE DISTRIBUTED IN ANY FORM AS LONG AS LICENSE INFORMATION IS NOT "
            "MODIFIED.\r\n--*/")
string(CONCAT comment ${comment})
file(WRITE "${WORK_DIR}/ftd2xx.h" "${comment}\r\n\r\n#define FTDI_FIXTURE 1 /* later */\r\n")
string(HEX "${comment}" comment_hex)
check("comment_hex MATCHES \"0d0a\"" "the fixture has CR LF line ends")

write_notices("${WORK_DIR}/ftd2xx.h" OFF "${WORK_DIR}/ftdi.txt" result error)
check("result EQUAL 0" "an FTDI header gives notices: ${error}")
file(READ "${WORK_DIR}/ftdi.txt" written_hex HEX)
string(FIND "${written_hex}" "${comment_hex}" at)
check("NOT at EQUAL -1" "the notices hold the header's leading comment byte for byte")
file(READ "${WORK_DIR}/ftdi.txt" written)
check("NOT written MATCHES \"(^|\\n)#\"" "the template's own comment lines are left out")
check("NOT written MATCHES \"@FTDI_NOTICE@|FTDI_FIXTURE\"" "only the comment is taken")

write_notices("${SOURCE_DIR}/payload/standin/ftd2xx.h" OFF "${WORK_DIR}/wrong.txt" result error)
check("NOT result EQUAL 0" "a header without FTDI's notice is refused")
# CMake wraps a long message where it likes, so spaces and line breaks count
# as one.
string(REGEX REPLACE "[ \t\r\n]+" " " flat_error "${error}")
check("flat_error MATCHES \"is not FTDI's licence notice\"" "the refusal says why: ${error}")

write_notices("${SOURCE_DIR}/payload/standin/ftd2xx.h" ON "${WORK_DIR}/standin.txt" result error)
check("result EQUAL 0" "a stand-in build gives notices: ${error}")
file(READ "${WORK_DIR}/standin.txt" written)
check("written MATCHES \"carries a stand-in payload, not FTDI's library\"" "a stand-in build says so")
