# Runs the leaking child under the project's LeakSanitizer suppressions and expects the leak
# report naming the child's own function, and a failing exit.
#   -DPROGRAM=<path> -DSUPPRESSIONS=<lsan.supp>
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "LSAN_OPTIONS=suppressions=${SUPPRESSIONS}:intercept_tls_get_addr=0"
          "ASAN_OPTIONS=detect_leaks=1"
          ${PROGRAM}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(status EQUAL 0)
  string(APPEND problems "the leaking child exited 0\n")
endif()
if(NOT err MATCHES "ERROR: LeakSanitizer: detected memory leaks")
  string(APPEND problems "no LeakSanitizer report\n")
endif()
if(NOT err MATCHES "Direct leak of 800 byte\\(s\\) in 8 object\\(s\\)[^\n]*\n[^\n]*malloc[^\n]*\n[^\n]*qarn_leak_child_lose_blocks")
  string(APPEND problems "the report does not show the child's 8 blocks from qarn_leak_child_lose_blocks\n")
endif()
if(err MATCHES "failed to read suppressions|Suppressions used")
  string(APPEND problems "the suppressions were not read, or excused part of the child's leak\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}--- exit status: ${status}\n--- stderr:\n${err}")
endif()
