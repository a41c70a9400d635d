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
# egl_surface_suite lists ids 0 to 14 in id order; id 15 (flags 0) is never selected.
set(surface_tests
    surface_eglCreateWindowSurface_defaults surface_drawing_to_window_surface_with_GLES
    surface_drawing_to_pbuffer_surface_with_GLES surface_drawing_to_pbuffer_surface_with_GLES_16bit_config
    surface_drawing_to_window_surface_with_GLES3_context surface_stability_simple_content_nonfs
    surface_stability_simple_content_nonfs_checked surface_swap_interval
    surface_drawing_to_pixmap_surface_with_GLES surface_shared_buffer_back_buffer_switch_flush
    surface_drawing_using_no_config_context surface_drawing_to_window_surface_with_fp16
    surface_depth_readback_valid_swap surface_stencil_readback_valid_swap surface_color_readback_valid_msaa_swap)
function(surface_lines out_var head suffix)
  set(lines "^${head}")
  set(id 0)
  foreach(test IN LISTS ARGN)
    list(FIND surface_tests ${test} id)
    string(APPEND lines "${p} --suite=\"egl_surface_suite\" --test=\"${test}\" --testid=${id}${suffix}\n")
  endforeach()
  set(${out_var} "${lines}$" PARENT_SCOPE)
endfunction()
surface_lines(all_surface "" "" ${surface_tests})
run_program(out status --list-tests --suite=egl_surface_suite)
expect("--list-tests of egl_surface_suite" "${status}" "${out}" 0 "${all_surface}")
surface_lines(all_surface_fixtures "" " --fixture=0" ${surface_tests})
run_program(out status --list-fixtures --suite=egl_surface_suite)
expect("--list-fixtures of egl_surface_suite" "${status}" "${out}" 0 "${all_surface_fixtures}")
# The two fixed-time runs flagged generic (0xA0) are no smoke tests.
set(smoke_surface ${surface_tests})
list(REMOVE_ITEM smoke_surface surface_stability_simple_content_nonfs_checked surface_swap_interval)
surface_lines(smoke_lines "Setting include flags: smoketest \n" "" ${smoke_surface})
run_program(out status --list-tests --suite=egl_surface_suite --include=smoketest)
expect("--list-tests of egl_surface_suite --include=smoketest" "${status}" "${out}" 0 "${smoke_lines}")
surface_lines(generic_lines "Setting include flags: generic \n" "" surface_stability_simple_content_nonfs_checked
              surface_swap_interval)
run_program(out status --list-tests --suite=egl_surface_suite --include=generic)
expect("--list-tests of egl_surface_suite --include=generic" "${status}" "${out}" 0 "${generic_lines}")
run_program(out status --list-tests --test=surface_EGL_SURFACE_COMPRESSION_QOR)
expect("--list-tests of the compression test" "${status}" "${out}" 0 "^$")

# egl_config_suite lists ids 0 to 68 in order.
set(config_lines "^")
set(config_fixture_lines "^")
foreach(id RANGE 0 68)
  set(line "${p} --suite=\"egl_config_suite\" --test=\"config_sanity_[A-Za-z0-9_]+\" --testid=${id}")
  string(APPEND config_lines "${line}\n")
  string(APPEND config_fixture_lines "${line} --fixture=0\n")
endforeach()
run_program(out status --list-tests --suite=egl_config_suite)
expect("--list-tests of egl_config_suite" "${status}" "${out}" 0 "${config_lines}$")
run_program(out status --list-fixtures --suite=egl_config_suite)
expect("--list-fixtures of egl_config_suite" "${status}" "${out}" 0 "${config_fixture_lines}$")

# egl_damage_suite: 29 tests in id order; ids 9 to 12 are not smoke tests.
set(damage_tests
    partial_update_entire_surface partial_update_no_change
    partial_update_entire_surface_with_buffer_age_zero partial_update_disjoint_rectangles
    partial_update_overlapping_rectangles partial_update_overlapping_rectangles_ms
    partial_update_glReadPixel_in_damage_region_between_drawcalls
    partial_update_glReadPixel_in_damage_region_between_drawcalls_ms partial_update_outside_buffer
    partial_update_preserved_correct_usage_gap partial_update_preserved_correct_usage_no_gap
    partial_update_resizing_non_fullscreen partial_update_prerotate_non_fullscreen
    partial_update_render_outside_damage_region_no_crash partial_update_string_procaddress
    partial_update_bad_display partial_update_bad_surface partial_update_eglSetDamageRegionKHR_twice
    partial_update_eglSetDamageRegionKHR_EGL_BUFFER_PRESERVED partial_update_not_postable_surface
    partial_update_set_region_after_drawcall partial_update_set_region_no_age_query
    partial_update_set_region_negative_nrects
    partial_update_eglSetDamageRegionKHR_not_current_draw_surface
    partial_update_query_age_not_current_draw_surface partial_update_query_age_after_drawcall
    partial_update_query_age_twice partial_update_query_age_after_set_damage_region
    partial_update_yuv_surface_swap_and_age)
set(damage_lines "")
set(damage_fixture_lines "")
set(damage_smoke_lines "")
set(id 0)
foreach(name IN LISTS damage_tests)
  set(line "${p} --suite=\"egl_damage_suite\" --test=\"${name}\" --testid=${id}")
  string(APPEND damage_lines "${line}\n")
  string(APPEND damage_fixture_lines "${line} --fixture=0\n")
  if(id LESS 9 OR id GREATER 12)
    string(APPEND damage_smoke_lines "${line}\n")
  endif()
  math(EXPR id "${id} + 1")
endforeach()
run_program(out status --list-tests --suite=egl_damage_suite)
expect("--list-tests of egl_damage_suite" "${status}" "${out}" 0 "^${damage_lines}$")
run_program(out status --list-tests --suite=egl_damage_suite --include=smoketest)
expect("--list-tests of egl_damage_suite --include=smoketest" "${status}" "${out}" 0
       "^Setting include flags: smoketest *\n${damage_smoke_lines}$")

# The suites list their tests in chain order; the damage suite's come just before the
# customer-visibility test.
run_program(out status --list-tests)
expect("--list-tests" "${status}" "${out}" 0 "^${p} --suite=\"egl_surface_suite\".*\n${damage_lines}${test_line}\n$")
run_program(out status --list-fixtures)
expect("--list-fixtures" "${status}" "${out}" 0 "^${p} --suite=\"egl_surface_suite\".*\n${damage_fixture_lines}${test_line} --fixture=0\n$")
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
