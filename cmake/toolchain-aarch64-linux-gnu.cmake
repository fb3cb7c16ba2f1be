# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain.
# Libraries and CMake packages come from the arm64 multiarch folders
# (/usr/lib/aarch64-linux-gnu), test programs run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# SOFTEDGE_ARM64_ROOT (cache variable or environment variable) may name one
# more folder laid out like / (usr/include, usr/lib/aarch64-linux-gnu, ...)
# that is searched first, e.g. arm64 packages unpacked with `dpkg -x`.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SOFTEDGE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${SOFTEDGE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SOFTEDGE_CROSS_TRIPLE}-g++)

# Multiarch layout: find_library and find_package look in lib/aarch64-linux-gnu
# below every prefix, so the arm64 builds of SuperLU, GTest and BLAS are found
# and the amd64 ones in lib/x86_64-linux-gnu never are.
set(CMAKE_LIBRARY_ARCHITECTURE ${SOFTEDGE_CROSS_TRIPLE})

if(NOT SOFTEDGE_ARM64_ROOT AND DEFINED ENV{SOFTEDGE_ARM64_ROOT})
  set(SOFTEDGE_ARM64_ROOT "$ENV{SOFTEDGE_ARM64_ROOT}")
endif()
set(SOFTEDGE_ARM64_ROOT "${SOFTEDGE_ARM64_ROOT}" CACHE PATH
  "Extra root folder with arm64 headers and libraries, searched before /")
# try_compile projects inherit these, so the checks see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SOFTEDGE_ARM64_ROOT)

# Headers, libraries and packages only below these roots; the cross
# toolchain's own folder first, then the multiarch system. Programs (the
# emulator, code generators) are host programs and are searched normally.
set(CMAKE_FIND_ROOT_PATH /usr/${SOFTEDGE_CROSS_TRIPLE} /)
if(SOFTEDGE_ARM64_ROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SOFTEDGE_ARM64_ROOT}")
  # Let the linker resolve the dependencies of libraries found there.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
    " -Wl,-rpath-link,${SOFTEDGE_ARM64_ROOT}/usr/lib/${SOFTEDGE_CROSS_TRIPLE}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT
    " -Wl,-rpath-link,${SOFTEDGE_ARM64_ROOT}/usr/lib/${SOFTEDGE_CROSS_TRIPLE}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# /usr/local/lib may hold host (amd64) libraries; arm64 ones belong in
# /usr/local/lib/aarch64-linux-gnu, which is still searched.
list(APPEND CMAKE_SYSTEM_IGNORE_PATH /usr/local/lib)

# ctest and gtest's test discovery run the cross-built programs through the
# emulator. Plain qemu-aarch64 loads the multiarch arm64 C library through
# /lib/ld-linux-aarch64.so.1 (package libc6:arm64). Pointing it at the cross
# toolchain's copy instead (-L /usr/aarch64-linux-gnu or QEMU_LD_PREFIX) mixes
# two C libraries in one process and hangs when the first thread starts.
find_program(SOFTEDGE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(SOFTEDGE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SOFTEDGE_QEMU_AARCH64}")
else()
  message(WARNING "qemu-aarch64 not found (Debian package qemu-user): tests will be built but cannot run")
endif()
if(DEFINED ENV{QEMU_LD_PREFIX})
  message(WARNING "QEMU_LD_PREFIX is set ($ENV{QEMU_LD_PREFIX}); unset it before running the tests")
endif()
