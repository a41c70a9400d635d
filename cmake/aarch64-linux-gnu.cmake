# Cross build for AArch64 Linux with Debian's cross toolchain; tests run under qemu-user.
#
# The graphics libraries (glvnd's libEGL, libGLESv2, libGLESv1_CM, libvulkan, Mesa 25) and
# their headers come from an arm64 sysroot of the project's own that scripts/setup.sh unpacks
# (QARN_AARCH64_SYSROOT, a cache or environment variable; default build/sysroot-arm64). It
# holds no C library: the toolchain's glibc in /usr/aarch64-linux-gnu serves both the link and
# the emulated runs, and the emulated runs find the sysroot's libraries, Mesa's drivers and
# the loaders' manifests through the guest environment set below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT QARN_AARCH64_SYSROOT AND DEFINED ENV{QARN_AARCH64_SYSROOT})
  set(QARN_AARCH64_SYSROOT $ENV{QARN_AARCH64_SYSROOT})
elseif(NOT QARN_AARCH64_SYSROOT)
  get_filename_component(QARN_AARCH64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-arm64 ABSOLUTE)
endif()
set(QARN_AARCH64_SYSROOT ${QARN_AARCH64_SYSROOT} CACHE PATH "arm64 sysroot with the graphics libraries (scripts/setup.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QARN_AARCH64_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${QARN_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot's libraries pull in others of the sysroot (libGLESv2 -> libGLdispatch, ...).
set(qarn_sysroot_libs ${QARN_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu ${QARN_AARCH64_SYSROOT}/lib/aarch64-linux-gnu)
string(REPLACE ";" ":" qarn_sysroot_path "${qarn_sysroot_libs}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${qarn_sysroot_path}")
endforeach()

# Emulated runs: the toolchain's glibc as qemu's prefix, the sysroot's libraries, glvnd's Mesa
# vendor and lavapipe's ICD from the sysroot, and Mesa's softpipe (llvmpipe's JIT does not
# finish a frame under qemu in minutes; softpipe renders a small EGL scene in under a second).
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=${qarn_sysroot_path}
    -E __EGL_VENDOR_LIBRARY_FILENAMES=${QARN_AARCH64_SYSROOT}/qarn/50_mesa.json
    -E LIBGL_DRIVERS_PATH=${QARN_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/dri
    -E VK_DRIVER_FILES=${QARN_AARCH64_SYSROOT}/qarn/lvp_icd.json
    -E GALLIUM_DRIVER=softpipe)
