# Shared by the kernel-driver programs' run scripts (included, with -DPROGRAM=, -DPRELOAD= and
# -DEMULATOR= already given to the script).

# qarn_kernel_run([ENV VAR=value...] [ARGS argument...]): runs PROGRAM with the device
# interposer preloaded, in the guest when EMULATOR is set, and sets status, out and err.
macro(qarn_kernel_run)
  cmake_parse_arguments(qarn_run "" "" "ENV;ARGS" ${ARGN})
  string(REPLACE "|" ";" qarn_run_emulator "${EMULATOR}")
  if(qarn_run_emulator)
    # The guest gets the preload; the emulator itself must not load it.
    set(qarn_run_command ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ${qarn_run_ENV} ${qarn_run_emulator}
                         -E LD_PRELOAD=${PRELOAD} ${PROGRAM} ${qarn_run_ARGS})
  else()
    set(qarn_run_command ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ${qarn_run_ENV} ${PROGRAM} ${qarn_run_ARGS})
  endif()
  execute_process(COMMAND ${qarn_run_command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
endmacro()

# qarn_kernel_check_streams(<exit status> <stderr regex> [<stdout regex>]): appends to
# `problems` a line for each of the run's exit status, standard error and (when a pattern is
# given) standard output that differs from what is expected. (A function, so that the patterns
# are not expanded a second time.)
function(qarn_kernel_check_streams expect_exit_value expect_stderr_value)
  if(NOT status STREQUAL "${expect_exit_value}")
    string(APPEND problems "exit status ${status}, expected ${expect_exit_value}\n")
  endif()
  if(NOT err MATCHES "${expect_stderr_value}")
    string(APPEND problems "standard error does not match\n")
  endif()
  if(ARGC GREATER 2 AND NOT "${ARGV2}" STREQUAL "" AND NOT out MATCHES "${ARGV2}")
    string(APPEND problems "standard output does not match\n")
  endif()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()
