# SPDX-License-Identifier: MIT
# Chooses the C library the program is linked with, and proves at configure
# time that the link works: a missing static C library is one clear message
# here, never a linker error in the build.
#
# In: AFFINITY_STATIC, AFFINITY_LIBC (auto, musl or glibc).
# Out: AFFINITY_LIBC_CHOSEN (musl or glibc) and the interface target
# affinity_libc, which carries the options that build against it.

include(CheckCXXSourceCompiles)

add_library(affinity_libc INTERFACE)
# The program uses the C library alone: no C++ library headers, exceptions
# or RTTI, which is what lets it build against musl's headers.
target_compile_options(affinity_libc INTERFACE -nostdinc++ -fno-exceptions
	$<$<NOT:$<BOOL:${AFFINITY_SANITIZE}>>:-fno-rtti>)

set(_affinity_probe [[
#include <sched.h>
#include <stdio.h>
int main() { cpu_set_t set; return sched_getaffinity(0, sizeof set, &set) + puts(""); }
]])

# Whether the probe compiles and links statically with the given options
# (CMAKE_REQUIRED_FLAGS reach the link step too).
function(_affinity_links result)
	set(CMAKE_REQUIRED_FLAGS "-nostdinc++ ${ARGN}")
	set(CMAKE_REQUIRED_LINK_OPTIONS -static)
	set(CMAKE_REQUIRED_QUIET ON)
	check_cxx_source_compiles("${_affinity_probe}" ${result})
	set(${result} ${${result}} PARENT_SCOPE)
endfunction()

# The GCC specs file that sets musl's headers, start files and library: a
# cross toolchain file names it in AFFINITY_MUSL_SPECS; natively, the
# musl-gcc wrapper script names it, and g++ takes the same file.
function(_affinity_find_musl specs from)
	set(${specs} "" PARENT_SCOPE)
	set(${from} "" PARENT_SCOPE)
	if(CMAKE_CROSSCOMPILING)
		if(AFFINITY_MUSL_SPECS AND EXISTS "${AFFINITY_MUSL_SPECS}")
			set(${specs} "${AFFINITY_MUSL_SPECS}" PARENT_SCOPE)
			set(${from} "${AFFINITY_MUSL_SPECS}" PARENT_SCOPE)
		endif()
		return()
	endif()
	find_program(AFFINITY_MUSL_GCC musl-gcc)
	if(AFFINITY_MUSL_GCC)
		file(READ "${AFFINITY_MUSL_GCC}" wrapper LIMIT 4096)
		if(wrapper MATCHES "-specs[ =]\"?([^\" \n]+)")
			set(${specs} "${CMAKE_MATCH_1}" PARENT_SCOPE)
			set(${from} "${AFFINITY_MUSL_GCC}" PARENT_SCOPE)
		endif()
	endif()
endfunction()

if(CMAKE_CROSSCOMPILING)
	set(_affinity_musl_hint "install musl-dev:${AFFINITY_ARCH} (Debian, after dpkg --add-architecture) and name its musl-gcc.specs in AFFINITY_MUSL_SPECS")
	set(_affinity_glibc_hint "install the cross toolchain's libc6-dev (libc6-dev-${AFFINITY_ARCH}-cross on Debian)")
else()
	set(_affinity_musl_hint "install musl-tools (Debian, Ubuntu) or musl-gcc (Fedora, EPEL)")
	set(_affinity_glibc_hint "install glibc-static (RHEL, Fedora) or libc6-dev (Debian)")
endif()

if(NOT AFFINITY_STATIC)
	set(AFFINITY_LIBC_CHOSEN glibc)
	message(STATUS "affinity: C library glibc, shared (AFFINITY_STATIC=OFF); "
		"a static build starts faster, and with musl fastest")
	return()
endif()

if(NOT AFFINITY_LIBC STREQUAL "glibc")
	_affinity_find_musl(musl_specs musl_from)
	if(musl_specs)
		_affinity_links(AFFINITY_MUSL_LINKS "-specs=${musl_specs}")
	endif()
	if(AFFINITY_MUSL_LINKS)
		set(AFFINITY_LIBC_CHOSEN musl)
		target_compile_options(affinity_libc INTERFACE "-specs=${musl_specs}")
		target_link_options(affinity_libc INTERFACE -static "-specs=${musl_specs}")
		message(STATUS "affinity: C library musl, static (found ${musl_from}): "
			"the fastest start-up")
		return()
	endif()
	if(AFFINITY_LIBC STREQUAL "musl")
		message(FATAL_ERROR "affinity: AFFINITY_LIBC=musl, but no working musl-gcc was found: "
			"${_affinity_musl_hint}, or configure with -DAFFINITY_LIBC=auto")
	endif()
endif()

_affinity_links(AFFINITY_GLIBC_LINKS "")
if(NOT AFFINITY_GLIBC_LINKS)
	message(FATAL_ERROR "affinity: a static program cannot be linked against this system's C "
		"library: ${_affinity_musl_hint} for the fastest build, or ${_affinity_glibc_hint}, "
		"or configure with -DAFFINITY_STATIC=OFF "
		"for a shared build")
endif()
set(AFFINITY_LIBC_CHOSEN glibc)
target_link_options(affinity_libc INTERFACE -static)
if(AFFINITY_LIBC STREQUAL "glibc")
	message(STATUS "affinity: C library glibc, static (AFFINITY_LIBC=glibc); "
		"the musl build starts in about half the time")
elseif(AFFINITY_NO_MUSL)
	message(STATUS "affinity: C library glibc, static (${AFFINITY_NO_MUSL})")
else()
	message(STATUS "affinity: C library glibc, static (no working musl-gcc found); "
		"${_affinity_musl_hint} for a build that starts in about half the time")
endif()
