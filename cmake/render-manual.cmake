# Renders the man page as plain ASCII text with CR LF line ends, for Windows:
# ASCII quotes and dashes, no words hyphenated across lines, and "casegen
# VERSION" where a BSD system's name would stand in the header and footer.
#   cmake -DGROFF=groff -DIN=casegen.1 -DOUT=casegen.txt -DVERSION=1.6.0 -P render-manual.cmake
# -P-cbou: no escape sequences and no overstriking, only the characters.
file(READ ${IN} page)
string(FIND "${page}" "\n" first_line_end)
math(EXPR rest_at "${first_line_end} + 1")
string(SUBSTRING "${page}" 0 ${rest_at} date_line)
string(SUBSTRING "${page}" ${rest_at} -1 rest)
# After .Dd, which loads the mdoc macros' defaults, before .Dt and .Os use them.
file(WRITE ${OUT}.roff "${date_line}.ds doc-volume-operating-system
.ds doc-default-operating-system casegen ${VERSION}
.nr doc-hyphen-flags 0
${rest}")
execute_process(COMMAND ${GROFF} -mandoc -Tascii -P-cbou ${OUT}.roff
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
file(REMOVE ${OUT}.roff)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff failed on ${IN}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
