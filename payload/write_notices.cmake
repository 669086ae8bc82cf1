# Writes THIRD-PARTY-NOTICES.txt from the repository's THIRD-PARTY-NOTICES.in:
#   cmake -DTEMPLATE=<THIRD-PARTY-NOTICES.in> -DHEADER=<the payload's ftd2xx.h>
#         -DSTANDIN=<bool> -DOUTPUT=<file> -P write_notices.cmake
# The template's leading "#" lines are left out. @FTDI_NOTICE@ becomes the
# leading comment of HEADER, from its first "/*" to the first "*/" after it,
# byte for byte: FTDI's licence notice, which may not be modified. A header
# whose leading comment is not that notice stops the build. A stand-in build
# says instead that it carries no FTDI file.
cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "write_notices.cmake: ${message}")
endfunction()

# The offset in `hex` (a file read as hex) of the bytes `needle` (hex), at a
# byte boundary and from `from` on; -1 when they are not there.
function(find_bytes hex needle from out)
  set(pos ${from})
  while(TRUE)
    string(SUBSTRING "${hex}" ${pos} -1 rest)
    string(FIND "${rest}" "${needle}" at)
    if(at EQUAL -1)
      set(${out} -1 PARENT_SCOPE)
      return()
    endif()
    math(EXPR pos "${pos} + ${at}")
    math(EXPR odd "${pos} % 2")
    if(odd EQUAL 0)
      set(${out} ${pos} PARENT_SCOPE)
      return()
    endif()
    math(EXPR pos "${pos} + 1")
  endwhile()
endfunction()

# The leading comment of `header`, byte for byte.
function(leading_comment header out)
  # file(READ) as text drops carriage returns, and FTDI ends its lines with
  # CR LF: the comment is found in the file's bytes, and the text taken is
  # checked against them.
  file(READ "${header}" hex HEX)
  find_bytes("${hex}" "2f2a" 0 start)  # "/*"
  if(start EQUAL -1)
    fail("${header} has no leading comment to take FTDI's notice from")
  endif()
  find_bytes("${hex}" "2a2f" ${start} end)  # "*/"
  if(end EQUAL -1)
    fail("the leading comment of ${header} does not end")
  endif()
  math(EXPR length "${end} + 4 - ${start}")
  string(SUBSTRING "${hex}" ${start} ${length} comment_hex)

  file(READ "${header}" text)
  string(FIND "${text}" "/*" text_start)
  string(SUBSTRING "${text}" ${text_start} -1 text)
  string(FIND "${text}" "*/" text_end)
  math(EXPR text_length "${text_end} + 2")
  string(SUBSTRING "${text}" 0 ${text_length} comment)
  string(HEX "${comment}" text_hex)
  if(NOT text_hex STREQUAL comment_hex)
    string(REPLACE "\n" "\r\n" comment "${comment}")
    string(HEX "${comment}" text_hex)
    if(NOT text_hex STREQUAL comment_hex)
      fail("cannot copy the leading comment of ${header} byte for byte")
    endif()
  endif()
  set(${out} "${comment}" PARENT_SCOPE)
endfunction()

file(READ "${TEMPLATE}" template)
while(template MATCHES "^#")
  string(FIND "${template}" "\n" end)
  if(end EQUAL -1)
    set(template "")
  else()
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${template}" ${end} -1 template)
  endif()
endwhile()

if(STANDIN)
  set(notice "This build carries a stand-in payload, not FTDI's library: it holds no FTDI file\nand installs none. FTDI's notice is in the builds that carry FTDI's files.")
else()
  leading_comment("${HEADER}" notice)
  foreach(required
      "FTDI DRIVERS MAY BE USED ONLY IN CONJUNCTION WITH PRODUCTS BASED ON FTDI PARTS"
      "FTDI DRIVERS MAY BE DISTRIBUTED IN ANY FORM AS LONG AS LICENSE INFORMATION IS NOT MODIFIED")
    string(FIND "${notice}" "${required}" at)
    if(at EQUAL -1)
      fail("the leading comment of ${HEADER} is not FTDI's licence notice: it lacks \"${required}\"")
    endif()
  endforeach()
endif()

string(FIND "${template}" "@FTDI_NOTICE@" at)
if(at EQUAL -1)
  fail("${TEMPLATE} has no @FTDI_NOTICE@")
endif()
string(REPLACE "@FTDI_NOTICE@" "${notice}" notices "${template}")
file(WRITE "${OUTPUT}" "${notices}")
