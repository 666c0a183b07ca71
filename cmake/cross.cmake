# SPDX-License-Identifier: MIT
# Cross-builds for another Linux architecture with Debian's cross compiler
# for it; ARCH is a Debian architecture named in architectures.txt:
#   cmake -B build-ARCH --toolchain cmake/cross.cmake -DAFFINITY_ARCH=ARCH
# musl-dev:ARCH (after dpkg --add-architecture ARCH) gives the static musl
# build, else it is static glibc.  Where qemu's user-mode emulator for ARCH
# is installed, ctest runs the suite under it, unless the table says this
# machine runs the architecture's programs itself.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AFFINITY_ARCH)
include(${CMAKE_CURRENT_LIST_DIR}/Architectures.cmake)
affinity_architecture(debian "${AFFINITY_ARCH}" target)
if(NOT target_debian)
	affinity_architectures(known)
	list(JOIN known ", " known)
	message(FATAL_ERROR "cmake/cross.cmake: AFFINITY_ARCH is \"${AFFINITY_ARCH}\"; "
		"name one of ${known}, as -DAFFINITY_ARCH=arm64")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_machine})
set(CMAKE_C_COMPILER ${target_triple}-gcc)
set(CMAKE_CXX_COMPILER ${target_triple}-g++)

# Libraries and packages come from the cross root alone, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(target_musl STREQUAL "-")
	set(AFFINITY_NO_MUSL "Debian has no musl-dev:${AFFINITY_ARCH}")
else()
	set(AFFINITY_MUSL_SPECS /usr/lib/${target_musl}/musl-gcc.specs)
endif()

# The test programs are linked against the cross root's shared libraries,
# which the emulator finds under -L, unless the table says this machine
# runs them itself (i386's on x86-64, with the packages of its runtime
# column).
affinity_architecture(machine "${CMAKE_HOST_SYSTEM_PROCESSOR}" host)
string(REPLACE "," ";" target_native "${target_native}")
if(NOT host_debian IN_LIST target_native)
	find_program(AFFINITY_QEMU qemu-${target_qemu}-static)
	if(AFFINITY_QEMU)
		set(CMAKE_CROSSCOMPILING_EMULATOR ${AFFINITY_QEMU} -L /usr/${target_triple})
	endif()
endif()
