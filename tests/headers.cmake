# SPDX-License-Identifier: MIT
# The header lines of a test's script, read here alone: one that is not
# in its form fails configuring, naming its file and line, where it would
# otherwise be dropped unseen.  In script mode (cmake -P), it checks the
# script AFFINITY_CHECK_HEADERS names.
# affinity_headers(SCRIPT [KEY...]): SCRIPT's header lines (of the KEYs,
# every kind where none is given), each in its form, or configuring
# fails naming the file and the line; each header's words go into the
# caller's header_KEY (empty where the script has none).  Where
# affinity_headers_file is set, each line goes into that file once, as
# "SCRIPT<tab>KEY<tab>VALUE" (SCRIPT its path in the source tree), for the
# scripts that read them (tests/lib/harness.sh: test_header).
set(affinity_header_forms
	"timeout=^# timeout: [0-9]+$"
	"shares=^# shares: ((cgroup-root|binfmt|package|systemd) ?)+$"
	"labels=^# labels: (shell ?)+$"
	"needs=^# needs: (image ?)+$"
	"guest=^# guest: [a-z0-9]+(,[a-z0-9]+)*( [0-9]+(,[a-z]+=[0-9]+)*( [0-9,-]+)*)?$"
	"packages=^# packages: [a-z0-9][a-z0-9.+-]*( [a-z0-9][a-z0-9.+-]*)*$")
function(affinity_headers script)
	set(keys ${ARGN})
	if(NOT keys)
		set(keys timeout shares labels needs guest packages)
	endif()
	list(JOIN keys "|" alternatives)
	file(READ ${script} text)
	string(REGEX MATCHALL "\n#[ \t]*(${alternatives})[ \t]*:[^\n]*" headers "${text}")
	foreach(key IN LISTS keys)
		set(header_${key} "" PARENT_SCOPE)
	endforeach()
	foreach(header IN LISTS headers)
		string(SUBSTRING "${header}" 1 -1 line)
		string(REGEX MATCH "^#[ \t]*([a-z]+)" key "${line}")
		set(key ${CMAKE_MATCH_1})
		set(form "")
		foreach(entry IN LISTS affinity_header_forms)
			if(entry MATCHES "^${key}=(.*)$")
				set(form "${CMAKE_MATCH_1}")
			endif()
		endforeach()
		if(NOT line MATCHES "${form}")
			string(FIND "${text}" "${header}" at)
			string(SUBSTRING "${text}" 0 ${at} before)
			string(REGEX MATCHALL "\n" newlines "${before}")
			list(LENGTH newlines number)
			math(EXPR number "${number} + 2")
			message(FATAL_ERROR "${script}:${number}: '${line}' is not a header line of the form ${form}")
		endif()
		string(REGEX REPLACE "^# [a-z]+: " "" value "${line}")
		set(header_${key} "${value}" PARENT_SCOPE)
	endforeach()
	if(NOT affinity_headers_file)
		return()
	endif()
	file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${script})
	get_property(recorded GLOBAL PROPERTY affinity_headers_recorded)
	foreach(header IN LISTS headers)
		string(REGEX REPLACE "^\n# ([a-z]+): (.*)$" "${path}\t\\1\t\\2" entry "${header}")
		if(NOT entry IN_LIST recorded)
			set_property(GLOBAL APPEND PROPERTY affinity_headers_recorded "${entry}")
			file(APPEND ${affinity_headers_file} "${entry}\n")
		endif()
	endforeach()
endfunction()


if(CMAKE_SCRIPT_MODE_FILE AND AFFINITY_CHECK_HEADERS)
	affinity_headers(${AFFINITY_CHECK_HEADERS})
endif()
