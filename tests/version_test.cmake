# One version everywhere: the project's, what --version says, the top
# release of CHANGELOG.md (no unreleased changes above it) and the first
# entry of the package's changelog. Run by CTest with VERSION, PROGRAM,
# CHANGELOG and DEBIAN_CHANGELOG (may be empty where no package is made).
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE said RESULT_VARIABLE status)
if(NOT status STREQUAL "0" OR NOT said STREQUAL "orvexset ${VERSION}\n")
  message(FATAL_ERROR "--version says '${said}' (exit ${status}), the project is ${VERSION}")
endif()
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
list(GET headings 0 top)
if(NOT top MATCHES "^## ${VERSION} \\([0-9-]+\\)$")
  message(FATAL_ERROR "CHANGELOG.md's top heading is '${top}', not the release ${VERSION}")
endif()
if(DEBIAN_CHANGELOG)
  file(STRINGS ${DEBIAN_CHANGELOG} first LIMIT_COUNT 1)
  if(NOT first MATCHES "^orvexset \\(${VERSION}\\) ")
    message(FATAL_ERROR "the package's changelog begins '${first}', not version ${VERSION}")
  endif()
endif()
