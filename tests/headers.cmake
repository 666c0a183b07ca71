# SPDX-License-Identifier: MIT
# The header lines of a test's script, which CMake reads: one that is not
# in its form fails configuring, naming its file and line, where it would
# otherwise be dropped unseen.  In script mode (cmake -P), it checks the
# script AFFINITY_CHECK_HEADERS names.
# affinity_check_headers(SCRIPT): each of SCRIPT's header lines is in its
# form, or configuring fails naming the file and the line.
set(affinity_header_forms
	"timeout=^# timeout: [0-9]+$"
	"shares=^# shares: ((cgroup-root|binfmt|package|systemd) ?)+$"
	"labels=^# labels: (shell ?)+$"
	"needs=^# needs: (image ?)+$"
	"guest=^# guest: [a-z0-9]+(,[a-z0-9]+)*( [0-9]+(,[a-z]+=[0-9]+)*( [0-9,-]+)*)?$"
	"packages=^# packages: [a-z0-9][a-z0-9.+-]*( [a-z0-9][a-z0-9.+-]*)*$")
function(affinity_check_headers script)
	file(READ ${script} text)
	string(REGEX MATCHALL "\n#[ \t]*(timeout|shares|labels|needs|guest|packages)[ \t]*:[^\n]*" headers "${text}")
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
	endforeach()
endfunction()


if(CMAKE_SCRIPT_MODE_FILE AND AFFINITY_CHECK_HEADERS)
	affinity_check_headers(${AFFINITY_CHECK_HEADERS})
endif()
