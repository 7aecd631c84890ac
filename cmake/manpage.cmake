# Writes a manual page for one program from its --help text, at install time.
# Expects MANPAGE_PROGRAM (the built program), MANPAGE_NAME, MANPAGE_VERSION and
# MANPAGE_OUTPUT (the page's path, DESTDIR and prefix included); MANPAGE_EMULATOR, when
# set, is the command that runs a program built for another processor (qemu-user).
#
# The help text is the one description the programs keep, so the page is made from it
# rather than written twice. It goes in verbatim (.nf): the text is already laid out.
# Its first lines are the usage, so the one-line summary that NAME needs (and that
# whatis, apropos and man -k show) comes from this table.
set(description_lrit-capture "receive an LRIT/HRIT downlink from a USB receiver and rebuild its files")
set(description_lrit-decode "rebuild LRIT/HRIT files from recorded or live downlink frames")
set(description_lrit-info "print the header records of LRIT/HRIT files")
set(description_lrit-image "put the segments of LRIT/HRIT images together as PNG pictures")
set(description_lrit-products "lay out LRIT/HRIT files as products by satellite, region, channel and time")
set(name_line "${MANPAGE_NAME} \\- ${description_${MANPAGE_NAME}}")
if("${description_${MANPAGE_NAME}}" STREQUAL "")
  message(WARNING "${MANPAGE_NAME} has no line in cmake/manpage.cmake: its page has no summary")
  set(name_line "${MANPAGE_NAME}")
endif()

execute_process(
  COMMAND ${MANPAGE_EMULATOR} "${MANPAGE_PROGRAM}" --help
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE help
  ERROR_VARIABLE help_err
  RESULT_VARIABLE status
  TIMEOUT 60)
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
  ".SH NAME\n${name_line}\n"
  ".SH DESCRIPTION\n.nf\n${help}.fi\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${MANPAGE_OUTPUT}")
message(STATUS "Installing: ${MANPAGE_OUTPUT}")
