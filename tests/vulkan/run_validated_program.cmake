# Runs a Vulkan program under the Khronos validation layer (the environment comes from CTest)
# and fails on any report the layer prints, on an unexpected exit status, or when the named
# tests did not run.
#   cmake -DPROGRAM=<path> [-DARGS=a|b] [-DEXPECT_EXIT=<status>] [-DEXPECT_STDOUT=<regex>]
#         [-DKNOWN_LAYER_FAULTS=id|id] [-DPRELOAD=<LD_PRELOAD value>] -DWORK_DIR=<directory>
#         -P run_validated_program.cmake
# PRELOAD goes to the program only: preloaded into this script's own cmake, a sanitized
# interposer's runtime would hold back the signal that tells cmake its child has ended.
# KNOWN_LAYER_FAULTS names reports that the installed layer makes in error on a correct call
# sequence; each caller says which layer bug it is. Any other report still fails the run.
string(REPLACE "|" ";" args "${ARGS}")
if(NOT DEFINED EXPECT_EXIT)
  set(EXPECT_EXIT 0)
endif()
if(NOT "$ENV{VK_INSTANCE_LAYERS}" MATCHES "VK_LAYER_KHRONOS_validation")
  message(FATAL_ERROR "run_validated_program: the validation layer is not in VK_INSTANCE_LAYERS")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
set(launcher)
if(DEFINED PRELOAD)
  set(launcher ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}")
endif()
execute_process(COMMAND ${launcher} "${PROGRAM}" ${args}
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(NOT status STREQUAL "${EXPECT_EXIT}")
  string(APPEND problems "exit status ${status}, expected ${EXPECT_EXIT}\n")
endif()
# The layer prints each report with its rule and severity, e.g. "VUID-...(ERROR / SPEC)" or
# "SYNC-HAZARD-WRITE-AFTER-WRITE(ERROR / SPEC)".
string(REGEX MATCHALL "[A-Za-z0-9_-]+\\((ERROR|WARNING) / [A-Z]+\\)" reports "${out}${err}")
if(reports AND DEFINED KNOWN_LAYER_FAULTS)
  string(REPLACE "|" ";" known "${KNOWN_LAYER_FAULTS}")
  foreach(id IN LISTS known)
    list(FILTER reports EXCLUDE REGEX "^${id}\\(")
  endforeach()
endif()
if(reports)
  list(REMOVE_DUPLICATES reports)
  list(JOIN reports "\n  " listed)
  string(APPEND problems "the validation layer reported:\n  ${listed}\n")
endif()
if(DEFINED EXPECT_STDOUT AND NOT out MATCHES "${EXPECT_STDOUT}")
  string(APPEND problems "standard output does not match ${EXPECT_STDOUT}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}--- stdout:\n${out}--- stderr:\n${err}")
endif()
message(STATUS "no validation report")
