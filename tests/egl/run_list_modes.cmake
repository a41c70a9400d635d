# Runs qarn_egl_integration_tests in its list modes and as a run of the customer-visibility
# suite alone, and checks the output.
#   -DPROGRAM=<path> -DEMULATOR=<command, '|'-separated> -DENV=<VAR=value|...>
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" env "${ENV}")
set(problems)

function(run_program out_var status_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${emulator} ${PROGRAM} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

function(expect what status out expected_status expected_regex)
  if(NOT status STREQUAL "${expected_status}")
    set(problems "${problems}${what}: exit status ${status}, expected ${expected_status}\n" PARENT_SCOPE)
  elseif(NOT out MATCHES "${expected_regex}")
    set(problems "${problems}${what}: output\n${out}\ndoes not match\n${expected_regex}\n" PARENT_SCOPE)
  endif()
endfunction()

set(p "[^\n]*qarn_egl_integration_tests")
set(suites egl_surface_suite egl_winsys_suite egl_config_suite egl_image_suite egl_damage_suite
           egl_customer_visibility_suite)
set(suite_lines "^")
foreach(suite IN LISTS suites)
  string(APPEND suite_lines "${p} --suite=\"${suite}\"\n")
endforeach()
string(APPEND suite_lines "$")
run_program(out status --list-suites)
expect("--list-suites" "${status}" "${out}" 0 "${suite_lines}")

set(test_line "${p} --suite=\"egl_customer_visibility_suite\" --test=\"customer_visibility_zero_expected_failures\" --testid=0")
# The config suite's tests, ids 0 to 68 in order, come before it.
set(config_lines "")
set(config_fixture_lines "")
foreach(id RANGE 0 68)
  set(line "${p} --suite=\"egl_config_suite\" --test=\"config_sanity_[A-Za-z0-9_]+\" --testid=${id}")
  string(APPEND config_lines "${line}\n")
  string(APPEND config_fixture_lines "${line} --fixture=0\n")
endforeach()
run_program(out status --list-tests)
expect("--list-tests" "${status}" "${out}" 0 "^${config_lines}${test_line}\n$")
run_program(out status --list-fixtures)
expect("--list-fixtures" "${status}" "${out}" 0 "^${config_fixture_lines}${test_line} --fixture=0\n$")
# Suites without tests are still selected by name; they list nothing.
run_program(out status --list-tests --suite=egl_image_suite)
expect("--list-tests of egl_image_suite" "${status}" "${out}" 0 "^$")
# The smoketest filter keeps the customer-visibility test (flag 0x2).
run_program(out status --list-tests --include=smoketest)
expect("--list-tests --include=smoketest" "${status}" "${out}" 0 "${test_line}\n$")

# The customer-visibility suite alone: one implicit Pass, exit 0.
run_program(out status --suite=egl_customer_visibility_suite -ps)
expect("a run of egl_customer_visibility_suite" "${status}" "${out}" 0
       "UTF: Running egl_customer_visibility_suite\n.*Pass: S:{egl_customer_visibility_suite} T:{customer_visibility_zero_expected_failures \\[0x0000\\]} F:{ \\[0x00\\]} D:{[0-9]+} - \\(implicit pass\\)\n.*  All 1 tests passed\n")

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
