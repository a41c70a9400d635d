# Runs one program (through the build's emulator, if any) and checks its exit status and output.
#   -DPROGRAM=<path> [-DARGS=<arguments, '|'-separated (so none may hold a '|')>]
#   [-DEMULATOR=<emulator command, '|'-separated>]
#   [-DEXPECT_EXIT=<status>, default 0] [-DEXPECT_STDOUT=<regular expression>]
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(NOT DEFINED EXPECT_EXIT)
  set(EXPECT_EXIT 0)
endif()
execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(NOT status STREQUAL "${EXPECT_EXIT}")
  string(APPEND problems "exit status ${status}, expected ${EXPECT_EXIT}\n")
endif()
if(DEFINED EXPECT_STDOUT AND NOT out MATCHES "${EXPECT_STDOUT}")
  string(APPEND problems "standard output does not match ${EXPECT_STDOUT}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}--- stdout:\n${out}--- stderr:\n${err}")
endif()
