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

# qarn_add_unit_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest binary, registered test by test with CTest.
function(qarn_add_unit_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${QARN_TIMEOUT_SCALE}")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${timeout} ${ARG_PROPERTIES})
  qarn_label_discovered_tests(${name} unit ${ARG_LABELS})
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

# qarn_add_expectations_test(<program target> EXPECTATIONS <file> [ARGS ...] [ENV VAR=value ...]
#                            [PRELOAD <LD_PRELOAD value>] [TIMEOUT s] [NAME <test name>])
# Two end-to-end tests of a graphics program against its expectations file
# (tests/expectations/check_expectations.cmake): <name> runs everything but the long tests,
# <name>.long (labelled long) runs only those. Cross builds run the program under the emulator.
function(qarn_add_expectations_test target)
  cmake_parse_arguments(ARG "" "EXPECTATIONS;PRELOAD;TIMEOUT;NAME" "ARGS;ENV;LABELS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target}.expectations)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${QARN_TIMEOUT_SCALE}")
  list(JOIN ARG_ARGS "|" args)
  list(JOIN ARG_ENV "|" env)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
  foreach(mode default long)
    set(name ${ARG_NAME})
    set(labels e2e ${ARG_LABELS})
    if(mode STREQUAL "long")
      set(name ${ARG_NAME}.long)
      list(APPEND labels long)
    endif()
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DEXPECTATIONS=${ARG_EXPECTATIONS}
                     -DMODE=${mode} "-DARGS=${args}" "-DENV=${env}" "-DPRELOAD=${ARG_PRELOAD}"
                     "-DEMULATOR=${emulator}" -DWORK_ROOT=${CMAKE_CURRENT_BINARY_DIR} -DTIMEOUT=${timeout}
                     -P ${PROJECT_SOURCE_DIR}/tests/expectations/check_expectations.cmake)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
  endforeach()
endfunction()
