# qarn_khronos_headers: the Khronos API headers (EGL, KHR) from the Debian packages, as an
# interface target. They are architecture independent, so a cross build takes them from the
# host's /usr/include through a directory that holds only them (never the host's libc headers).
if(TARGET qarn_khronos_headers)
  return()
endif()

set(QARN_KHRONOS_INCLUDE_ROOT /usr/include CACHE PATH "Directory holding the Khronos EGL/ and KHR/ headers")
if(NOT EXISTS ${QARN_KHRONOS_INCLUDE_ROOT}/EGL/egl.h)
  message(FATAL_ERROR "Khronos EGL headers not found in ${QARN_KHRONOS_INCLUDE_ROOT}: run scripts/setup.sh")
endif()

add_library(qarn_khronos_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(khronos_dir ${CMAKE_BINARY_DIR}/khronos_include)
  file(MAKE_DIRECTORY ${khronos_dir})
  foreach(sub EGL KHR)
    if(NOT EXISTS ${khronos_dir}/${sub})
      file(CREATE_LINK ${QARN_KHRONOS_INCLUDE_ROOT}/${sub} ${khronos_dir}/${sub} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(qarn_khronos_headers SYSTEM INTERFACE ${khronos_dir})
endif()
