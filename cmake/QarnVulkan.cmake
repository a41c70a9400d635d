# The Vulkan loader's environment for the project's Vulkan tests and program runs: which driver
# manifest the loader reads, the host's DRM-format-modifier layer, and optionally the Khronos
# validation layer with synchronisation validation.
if(COMMAND qarn_vulkan_environment)
  return()
endif()

# Pointing the loader at one manifest keeps it from complaining, at every instance creation,
# about the manifests of drivers installed without their libraries.
if(CMAKE_CROSSCOMPILING)
  set(qarn_default_icd "")
else()
  set(qarn_default_icd /usr/share/vulkan/icd.d/lvp_icd.json)
endif()
set(QARN_VULKAN_ICD_FILES "${qarn_default_icd}" CACHE STRING
    "Vulkan driver manifests (VK_DRIVER_FILES) for tests and program runs; empty leaves the loader's own search")

set(QARN_VULKAN_VALIDATION_LAYER_DIR /usr/share/vulkan/explicit_layer.d CACHE INTERNAL
    "Directory of the Khronos validation layer's manifest")
set(qarn_validation_manifest ${QARN_VULKAN_VALIDATION_LAYER_DIR}/VkLayer_khronos_validation.json)
if(NOT CMAKE_CROSSCOMPILING AND EXISTS ${qarn_validation_manifest})
  set(qarn_default_validation ON)
else()
  set(qarn_default_validation OFF)
endif()
option(QARN_VULKAN_VALIDATION
       "Run the Vulkan tests under the Khronos validation layer with synchronisation validation"
       ${qarn_default_validation})

# The layer (1.3.239) takes its feature switches from a settings file, not from the environment.
set(QARN_VULKAN_LAYER_SETTINGS_DIR ${CMAKE_BINARY_DIR}/vulkan_layer_settings CACHE INTERNAL
    "Directory of the validation layer settings file the build writes")
file(MAKE_DIRECTORY ${QARN_VULKAN_LAYER_SETTINGS_DIR})
file(WRITE ${QARN_VULKAN_LAYER_SETTINGS_DIR}/vk_layer_settings.txt
     "# Written by the build: synchronisation validation on, errors logged to standard output.\n"
     "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
     "khronos_validation.report_flags = error\n"
     "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n")

# The host's DRM-format-modifier layer (host/vulkan_layer), built with the host stand-ins when
# no kit driver is given: lavapipe lacks VK_EXT_image_drm_format_modifier, which the board's
# driver has. The loader finds its manifest through VK_LAYER_PATH and enables it through
# VK_INSTANCE_LAYERS, below the validation layer.
if(QARN_DRIVER_LIBRARY STREQUAL "")
  set(QARN_VULKAN_HOST_LAYER VK_LAYER_QARN_host_drm_modifier CACHE INTERNAL
      "Name of the host's DRM-format-modifier Vulkan layer; empty on target builds")
else()
  set(QARN_VULKAN_HOST_LAYER "" CACHE INTERNAL "Name of the host's DRM-format-modifier Vulkan layer")
endif()
set(QARN_VULKAN_HOST_LAYER_DIR ${CMAKE_BINARY_DIR}/host/vulkan_layer CACHE INTERNAL
    "Directory of the host layer's library and manifest")

# qarn_vulkan_environment(<out-var> [PROGRAM_RUN] [NO_VALIDATION]): NAME=VALUE entries for a
# test's ENVIRONMENT property. PROGRAM_RUN is for end-to-end runs of a Vulkan program;
# NO_VALIDATION leaves the validation layer out (for runs that judge verdicts, not valid usage).
function(qarn_vulkan_environment out_var)
  cmake_parse_arguments(ARG "PROGRAM_RUN;NO_VALIDATION" "" "" ${ARGN})
  set(env "")
  if(ARG_PROGRAM_RUN AND QARN_SANITIZE STREQUAL "address")
    # Leak detection is off for whole-program runs: a fatal check leaves its test object (and
    # the driver's threads and memory behind it) to process exit by design, which
    # LeakSanitizer would report. The unit tests keep leak detection on.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(NOT QARN_VULKAN_ICD_FILES STREQUAL "")
    list(APPEND env "VK_DRIVER_FILES=${QARN_VULKAN_ICD_FILES}" "VK_ICD_FILENAMES=${QARN_VULKAN_ICD_FILES}")
  endif()
  # The loader (1.3.239) stacks the layers that the environment enables in the order in which it
  # finds their manifests, the first found closest to the application, whatever the order in
  # VK_INSTANCE_LAYERS: VK_LAYER_PATH names the validation layer's directory first, so that it
  # sees what the application does with the host layer's extension.
  set(layers "")
  set(layer_path "")
  if(QARN_VULKAN_VALIDATION AND NOT ARG_NO_VALIDATION)
    list(APPEND layers VK_LAYER_KHRONOS_validation)
    list(APPEND layer_path ${QARN_VULKAN_VALIDATION_LAYER_DIR})
    list(APPEND env "VK_LAYER_SETTINGS_PATH=${QARN_VULKAN_LAYER_SETTINGS_DIR}")
  endif()
  if(NOT QARN_VULKAN_HOST_LAYER STREQUAL "")
    list(APPEND layers ${QARN_VULKAN_HOST_LAYER})
    list(APPEND layer_path ${QARN_VULKAN_HOST_LAYER_DIR})
  endif()
  if(layer_path)
    string(REPLACE ";" ":" layer_path "${layer_path}")
    list(APPEND env "VK_LAYER_PATH=${layer_path}")
  endif()
  if(layers)
    string(REPLACE ";" ":" layers "${layers}")
    list(APPEND env "VK_INSTANCE_LAYERS=${layers}")
  endif()
  set(${out_var} "${env}" PARENT_SCOPE)
endfunction()

# qarn_vulkan_discovered_test_environment(<gtest-target> [NAME=VALUE...]): the environment above,
# plus the given entries, for every test that gtest_discover_tests finds in the target (a
# list-valued property cannot pass through it).
function(qarn_vulkan_discovered_test_environment target)
  qarn_vulkan_environment(env)
  list(APPEND env ${ARGN})
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_vulkan_env.cmake)
  file(WRITE ${env_file}
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# qarn_embed_spirv(<out-var> PREFIX <name prefix> SOURCE_DIR <dir> [TARGET_ENV vulkan1.0] SHADERS <file>...)
# Compiles each GLSL shader of SOURCE_DIR with glslangValidator, checks the module with spirv-val
# and writes it as a word array `<prefix>_<stem>_spv` (stem: the file name with '.' as '_') into
# the header `<prefix>_<stem>.h` under ${CMAKE_CURRENT_BINARY_DIR}/shaders; out-var gets the headers.
find_program(QARN_GLSLANG_VALIDATOR NAMES glslangValidator HINTS ${Vulkan_GLSLANG_VALIDATOR_EXECUTABLE})
find_program(QARN_SPIRV_VAL NAMES spirv-val)
function(qarn_embed_spirv out_var)
  cmake_parse_arguments(ARG "" "PREFIX;SOURCE_DIR;TARGET_ENV" "SHADERS" ${ARGN})
  if(NOT QARN_GLSLANG_VALIDATOR OR NOT QARN_SPIRV_VAL)
    message(FATAL_ERROR "glslangValidator and spirv-val are needed for the Vulkan shaders: run scripts/setup.sh")
  endif()
  if(NOT ARG_TARGET_ENV)
    set(ARG_TARGET_ENV vulkan1.0)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  file(MAKE_DIRECTORY ${dir})
  set(headers)
  foreach(shader IN LISTS ARG_SHADERS)
    string(REPLACE "." "_" stem ${shader})
    set(source ${ARG_SOURCE_DIR}/${shader})
    set(spv ${dir}/${ARG_PREFIX}_${shader}.spv)
    set(header ${dir}/${ARG_PREFIX}_${stem}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${QARN_GLSLANG_VALIDATOR} -V --target-env ${ARG_TARGET_ENV} --quiet -o ${spv} ${source}
      COMMAND ${QARN_SPIRV_VAL} --target-env ${ARG_TARGET_ENV} ${spv}
      COMMAND ${QARN_GLSLANG_VALIDATOR} -V --target-env ${ARG_TARGET_ENV} --quiet --vn ${ARG_PREFIX}_${stem}_spv
              -o ${header} ${source}
      DEPENDS ${source}
      COMMENT "SPIR-V of ${shader} (compiled, validated, embedded)"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  set(${out_var} ${headers} PARENT_SCOPE)
endfunction()
