# Writes the manual page lumarine.1 from the program's own help texts (lumarine --help and
# lumarine COMMAND --help), so that the page and --help cannot drift apart.
# cmake -DPROGRAM=path/to/lumarine -DOUTPUT=lumarine.1 -DVERSION=x.y -P ManPage.cmake
set(commands save open info filter about inspect demo)

# Help text as roff lines shown as they are: backslashes escaped, and a line that begins with a
# dot or an apostrophe kept from being read as a request.
function(help_as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(run_help out)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed: ${status}")
  endif()
  help_as_roff("${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_help(main)
set(page ".TH LUMARINE 1 \"\" \"lumarine ${VERSION}\" \"User Commands\"
.SH NAME
lumarine \\- save and open images through the Lumarine PNG format module
.SH DESCRIPTION
.nf
${main}.fi
.SH COMMANDS
")
foreach(command ${commands})
  run_help(text ${command})
  string(APPEND page ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND page ".SH SEE ALSO
.BR pnmtopng (1),
.BR pngtopam (1),
.BR pam (5)
")
file(WRITE "${OUTPUT}" "${page}")
