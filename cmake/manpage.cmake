# Writes a manual page for one program from its --help text, at install time.
# Expects MANPAGE_PROGRAM (the built program), MANPAGE_NAME, MANPAGE_VERSION and
# MANPAGE_OUTPUT (the page's path, DESTDIR and prefix included).
#
# The help text is the one description the programs keep, so the page is made from it
# rather than written twice. It goes in verbatim (.nf): the text is already laid out.
execute_process(
  COMMAND "${MANPAGE_PROGRAM}" --help
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE help
  ERROR_VARIABLE help_err
  RESULT_VARIABLE status
  TIMEOUT 10)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(WARNING "${MANPAGE_NAME} --help failed (${status}): no manual page installed")
  return()
endif()

# roff treats a backslash as an escape and a leading dot or quote as a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")

string(TIMESTAMP today "%Y-%m-%d" UTC)
file(WRITE "${MANPAGE_OUTPUT}"
  ".TH ${MANPAGE_NAME} 1 \"${today}\" \"lrit ${MANPAGE_VERSION}\" \"LRIT ground station\"\n"
  ".SH NAME\n${MANPAGE_NAME}\n"
  ".SH DESCRIPTION\n.nf\n${help}.fi\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${MANPAGE_OUTPUT}")
message(STATUS "Installing: ${MANPAGE_OUTPUT}")
