# SPDX-License-Identifier: MIT
# Cross-builds for ARM64 (aarch64) Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# musl-dev:arm64 (after dpkg --add-architecture arm64) gives the static musl
# build, else it is static glibc.  Where qemu-aarch64-static is installed,
# ctest runs the suite under it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and packages come from the cross root alone, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(AFFINITY_MUSL_SPECS /usr/lib/aarch64-linux-musl/musl-gcc.specs)

# The test programs are linked against the cross root's shared libraries,
# which the emulator finds under -L.
find_program(AFFINITY_QEMU qemu-aarch64-static)
if(AFFINITY_QEMU)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${AFFINITY_QEMU} -L /usr/aarch64-linux-gnu)
endif()
