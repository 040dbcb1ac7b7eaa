# Renders the man page as plain UTF-8 text with CR LF line ends, for Windows.
#   cmake -DGROFF=groff -DIN=casegen.1 -DOUT=casegen.txt -P render-manual.cmake
# -P-cbou: no escape sequences and no overstriking, only the characters.
execute_process(COMMAND ${GROFF} -mandoc -Tutf8 -P-cbou ${IN}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff failed on ${IN}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
