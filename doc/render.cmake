# Renders the man page; run in script mode because scdoc and groff read
# standard input or write standard output, which a build rule cannot redirect
# portably.
#   cmake -DTOOL=<scdoc> -DINPUT=page.scd -DOUTPUT=page.1 -DFORM=troff -P render.cmake
#   cmake -DTOOL=<groff> -DINPUT=page.1 -DOUTPUT=page.txt -DFORM=text -P render.cmake
if(FORM STREQUAL "troff")
  execute_process(COMMAND "${TOOL}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                  RESULT_VARIABLE result)
elseif(FORM STREQUAL "text")
  # Plain ASCII for a reader without man: no overstrikes or escape sequences
  # for bold and underline (grotty -c -b -o -u), 78 columns.
  execute_process(COMMAND "${TOOL}" -man -Tascii -P-cbou "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                  RESULT_VARIABLE result)
else()
  message(FATAL_ERROR "render.cmake: FORM must be troff or text")
endif()
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "render.cmake: ${TOOL} failed: ${result}")
endif()
if(FORM STREQUAL "troff")
  # No hyphenation: result lines such as ERROR:Signing must read as they are
  # printed, not split across lines.
  file(READ "${OUTPUT}" page)
  string(REGEX REPLACE "(\n[.]TH [^\n]*\n)" "\n.nr HY 0\\1.nh\n" page "${page}")
  file(WRITE "${OUTPUT}" "${page}")
endif()
