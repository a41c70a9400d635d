# GoogleTest is built from the sources Debian ships in /usr/src/googletest, so the same
# copy serves the host, the sanitizer builds and the AArch64 cross build.
if(NOT QARN_BUILD_TESTS)
  return()
endif()

enable_testing()
set(QARN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${QARN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QARN_GOOGLETEST_SOURCE}: run scripts/setup.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QARN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Timeouts: unit tests are quick; end-to-end runs of whole programs get more room,
# and emulated AArch64 runs get a multiplier.
if(CMAKE_CROSSCOMPILING)
  set(QARN_TIMEOUT_SCALE 4)
else()
  set(QARN_TIMEOUT_SCALE 1)
endif()

# qarn_add_unit_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [PROPERTIES ...]
#                    [NOT_EMULATED pattern...])
# One GoogleTest binary, registered test by test with CTest. NOT_EMULATED names GoogleTest
# patterns (Suite.Test, wildcards allowed) left out of emulated (qemu) runs; say why beside it.
function(qarn_add_unit_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES;NOT_EMULATED" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${QARN_TIMEOUT_SCALE}")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  set(filter_args)
  if(CMAKE_CROSSCOMPILING AND ARG_NOT_EMULATED)
    list(JOIN ARG_NOT_EMULATED ":" excluded)
    set(filter_args TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${filter_args}
    PROPERTIES TIMEOUT ${timeout} ${ARG_PROPERTIES})
  qarn_label_discovered_tests(${name} unit ${ARG_LABELS})
endfunction()

# End-to-end runs of whole programs. Parallel CTest jobs each start a program, so Mesa's
# software renderer gets few threads each (LP_NUM_THREADS) instead of one per core, and the
# framework's monitor gives up on a stalled test after a short while rather than its default
# twenty minutes, well inside the test's own timeout.
set(QARN_E2E_LP_THREADS 2 CACHE STRING "LP_NUM_THREADS of end-to-end program runs")
set(QARN_E2E_MONITOR_TIMEOUT 60 CACHE STRING "Seconds between monitor checks in end-to-end program runs (before scaling)")
math(EXPR qarn_monitor_timeout "${QARN_E2E_MONITOR_TIMEOUT} * ${QARN_TIMEOUT_SCALE}")
# The option a graphics program's end-to-end run passes on its command line.
set(QARN_E2E_MONITOR_ARG "--monitor-timeout=${qarn_monitor_timeout}")
set(QARN_E2E_ENVIRONMENT "LP_NUM_THREADS=${QARN_E2E_LP_THREADS}")

# qarn_add_e2e_test(NAME name COMMAND ... [TIMEOUT s] [LABELS ...] [ENVIRONMENT ...]
#                   [WORKING_DIRECTORY dir] [LONG])
# A test that runs a whole program (usually through a cmake -P script that checks its output),
# labelled e2e, with QARN_E2E_ENVIRONMENT and a scaled timeout (default 120 s). LONG marks a
# fixed-time run (one that lasts a set number of seconds whatever the machine): it carries the
# `long` label, which scripts/run-tests.sh runs on the host preset only.
function(qarn_add_e2e_test)
  cmake_parse_arguments(ARG "LONG" "NAME;TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${QARN_TIMEOUT_SCALE}")
  set(labels e2e ${ARG_LABELS})
  if(ARG_LONG)
    list(APPEND labels long)
  endif()
  set(dir_args)
  if(ARG_WORKING_DIRECTORY)
    set(dir_args WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  set(environment ${QARN_E2E_ENVIRONMENT} ${ARG_ENVIRONMENT})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} ${dir_args})
  set_tests_properties(${ARG_NAME} PROPERTIES
    LABELS "${labels}" TIMEOUT ${timeout}
    ENVIRONMENT "${environment}")
endfunction()

# qarn_add_checked_run(NAME name TARGET program [ARGS ...] [EXPECT_EXIT n] [EXPECT_STDOUT re]
#                      [ENVIRONMENT VAR=value...] [TIMEOUT s] [LABELS ...] [LONG] [MONITORED])
# An end-to-end run of a program target, through the target's emulator on cross builds, that
# must end with that exit status (default 0) and, if given, print matching standard output.
# MONITORED appends QARN_E2E_MONITOR_ARG (a graphics program running its tests).
function(qarn_add_checked_run)
  cmake_parse_arguments(ARG "LONG;MONITORED" "NAME;TARGET;EXPECT_EXIT;EXPECT_STDOUT;TIMEOUT" "ARGS;ENVIRONMENT;LABELS" ${ARGN})
  if(ARG_MONITORED)
    list(APPEND ARG_ARGS ${QARN_E2E_MONITOR_ARG})
  endif()
  if(NOT DEFINED ARG_EXPECT_EXIT)
    set(ARG_EXPECT_EXIT 0)
  endif()
  set(long_arg)
  if(ARG_LONG)
    set(long_arg LONG)
  endif()
  set(timeout_arg)
  if(ARG_TIMEOUT)
    set(timeout_arg TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(stdout_arg)
  if(DEFINED ARG_EXPECT_STDOUT)
    set(stdout_arg "-DEXPECT_STDOUT=${ARG_EXPECT_STDOUT}")
  endif()
  string(REPLACE ";" "|" args "${ARG_ARGS}")
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.work)
  file(MAKE_DIRECTORY ${work})
  qarn_add_e2e_test(NAME ${ARG_NAME}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${ARG_TARGET}> "-DARGS=${args}"
            "-DEMULATOR=$<JOIN:$<TARGET_PROPERTY:${ARG_TARGET},CROSSCOMPILING_EMULATOR>,|>"
            -DEXPECT_EXIT=${ARG_EXPECT_EXIT} ${stdout_arg}
            -P ${PROJECT_SOURCE_DIR}/cmake/qarn_run_checked.cmake
    WORKING_DIRECTORY ${work}
    LABELS ${ARG_LABELS}
    ENVIRONMENT ${ARG_ENVIRONMENT}
    ${timeout_arg} ${long_arg})
endfunction()

# qarn_add_program_list_test(target [ARGS option...] [EXPECT_STDOUT re])
# The cheap run every graphics program gets on every build, emulated ones included: its list
# mode (default --list-tests), which must exit 0 and print at least one test's command line.
# Under qemu this is what a program can afford; its full runs stay on the host builds.
function(qarn_add_program_list_test target)
  cmake_parse_arguments(ARG "" "EXPECT_STDOUT" "ARGS" ${ARGN})
  if(NOT ARG_ARGS)
    set(ARG_ARGS --list-tests)
  endif()
  if(NOT ARG_EXPECT_STDOUT)
    set(ARG_EXPECT_STDOUT "--suite=\"[^\"]+\" --test=\"[^\"]+\" --testid=[0-9]+")
  endif()
  qarn_add_checked_run(NAME ${target}.list TARGET ${target} ARGS ${ARG_ARGS}
                       EXPECT_STDOUT "${ARG_EXPECT_STDOUT}" TIMEOUT 60)
endfunction()

# gtest_discover_tests cannot pass a list-valued property (the labels' ';' splits its
# property list), so the labels are set by a file CTest reads after the discovered tests.
function(qarn_label_discovered_tests target)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  set(labels "${ARGN}")
  file(WRITE ${labels_file}
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# qarn_add_expectations_test(<program target> EXPECTATIONS <file> [ARGS ...] [LONG_ARGS ...]
#                            [ENV VAR=value ...] [PRELOAD <LD_PRELOAD value>] [TIMEOUT s]
#                            [NAME <test name>])
# Two end-to-end tests of a graphics program against its expectations file
# (tests/expectations/check_expectations.cmake): <name> runs everything but the long tests,
# <name>.long (labelled long) runs only those. Cross builds run the program under the emulator.
# Like every end-to-end run they get QARN_E2E_ENVIRONMENT and QARN_E2E_MONITOR_ARG.
function(qarn_add_expectations_test target)
  cmake_parse_arguments(ARG "" "EXPECTATIONS;PRELOAD;TIMEOUT;NAME" "ARGS;LONG_ARGS;ENV;LABELS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target}.expectations)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${QARN_TIMEOUT_SCALE}")
  list(PREPEND ARG_ARGS ${QARN_E2E_MONITOR_ARG})
  list(PREPEND ARG_ENV ${QARN_E2E_ENVIRONMENT})
  list(JOIN ARG_ENV "|" env)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
  foreach(mode default long)
    set(name ${ARG_NAME})
    set(labels e2e ${ARG_LABELS})
    list(JOIN ARG_ARGS "|" args)
    if(mode STREQUAL "long")
      set(name ${ARG_NAME}.long)
      list(APPEND labels long)
      set(long_args ${ARG_ARGS} ${ARG_LONG_ARGS})
      list(JOIN long_args "|" args)
    endif()
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DEXPECTATIONS=${ARG_EXPECTATIONS}
                     -DMODE=${mode} "-DARGS=${args}" "-DENV=${env}" "-DPRELOAD=${ARG_PRELOAD}"
                     "-DEMULATOR=${emulator}" -DWORK_ROOT=${CMAKE_CURRENT_BINARY_DIR} -DTIMEOUT=${timeout}
                     -P ${PROJECT_SOURCE_DIR}/tests/expectations/check_expectations.cmake)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
  endforeach()
endfunction()
