# Runs a program once and checks that its standard output holds every expected text.
#   cmake -DPROGRAM=<path> [-DARGS=a|b] [-DENV=VAR=value|...] [-DEMULATOR=<command, '|'-separated>]
#         -DEXPECT=<regex>@@<regex>... -DWORK_ROOT=<directory> -P run_and_match.cmake
# The run happens in a fresh directory under WORK_ROOT, removed afterwards.
foreach(required PROGRAM EXPECT WORK_ROOT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_and_match: -D${required}= is required")
  endif()
endforeach()
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "@@" ";" expected "${EXPECT}")

string(RANDOM LENGTH 10 tag)
set(work "${WORK_ROOT}/qarn_match_${tag}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD ${env} ${emulator} ${PROGRAM} ${args}
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 300)
file(REMOVE_RECURSE "${work}")
set(missing)
foreach(regex IN LISTS expected)
  if(NOT out MATCHES "${regex}")
    string(APPEND missing "\n  ${regex}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "exit status ${status}; the output lacks:${missing}\n--- output ---\n${out}\n--- errors ---\n${err}")
endif()
message(STATUS "every expected text found (exit status ${status})")
