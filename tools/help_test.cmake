# orvex-sample --help: the usage on standard output, nothing on standard
# error, exit code 0. Run by CTest with PROGRAM set.
execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "orvex-sample --help ended with ${status}, not 0")
endif()
if(NOT out MATCHES "^usage: orvex-sample make DIR .*\n +orvex-sample --help\n$")
  message(FATAL_ERROR "orvex-sample --help printed on standard output:\n${out}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "orvex-sample --help printed on standard error:\n${err}")
endif()
