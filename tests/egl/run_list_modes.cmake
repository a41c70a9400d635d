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
run_program(out status --list-tests --suite=egl_customer_visibility_suite)
expect("--list-tests" "${status}" "${out}" 0 "^${test_line}\n$")
run_program(out status --list-fixtures --suite=egl_customer_visibility_suite)
expect("--list-fixtures" "${status}" "${out}" 0 "^${test_line} --fixture=0\n$")
# Suites without tests are still selected by name; they list nothing.
run_program(out status --list-tests --suite=egl_image_suite)
expect("--list-tests of egl_image_suite" "${status}" "${out}" 0 "^$")
# The smoketest filter keeps the customer-visibility test (flag 0x2).
run_program(out status --list-tests --include=smoketest --suite=egl_customer_visibility_suite)
expect("--list-tests --include=smoketest" "${status}" "${out}" 0 "${test_line}\n$")

# egl_winsys_suite: ids 0 to 26 and 29 to 32 in order; all but the fixed-time id 32 are smoke
# tests.
set(w "${p} --suite=\"egl_winsys_suite\" --test=\"")
run_program(out status --list-tests --suite=egl_winsys_suite)
expect("--list-tests of egl_winsys_suite" "${status}" "${out}" 0
       "^${w}winsys_validate_native_display_valid\" --testid=0\n(${w}[a-z_]+\" --testid=([1-9]|1[0-9]|2[0-6])\n)+${w}winsys_wait_native_engine_invalid\" --testid=29\n${w}winsys_get_implementation_valid\" --testid=30\n${w}winsys_get_implementation_valid_pixmap\" --testid=31\n${w}winsys_swap_interval\" --testid=32\n$")
string(REGEX MATCHALL "\n" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 31)
  string(APPEND problems "--list-tests of egl_winsys_suite: ${count} tests, expected 31\n")
endif()
run_program(out status --list-tests --include=smoketest --suite=egl_winsys_suite)
expect("--list-tests --include=smoketest of egl_winsys_suite" "${status}" "${out}" 0
       "${w}winsys_get_implementation_valid_pixmap\" --testid=31\n$")

# The customer-visibility suite alone: one implicit Pass, exit 0.
run_program(out status --suite=egl_customer_visibility_suite -ps)
expect("a run of egl_customer_visibility_suite" "${status}" "${out}" 0
       "UTF: Running egl_customer_visibility_suite\n.*Pass: S:{egl_customer_visibility_suite} T:{customer_visibility_zero_expected_failures \\[0x0000\\]} F:{ \\[0x00\\]} D:{[0-9]+} - \\(implicit pass\\)\n.*  All 1 tests passed\n")

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
