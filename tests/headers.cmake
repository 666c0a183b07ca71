# SPDX-License-Identifier: MIT
# The header lines of a test's script, read here alone: one that is not
# in its form fails configuring, naming its file and line, where it would
# otherwise be dropped unseen.  A script's header is its first block of
# comment lines; a line further down is prose, whatever it looks like.
# In script mode (cmake -P), it checks the script AFFINITY_CHECK_HEADERS
# names and prints what it read, or checks that every test of the build
# AFFINITY_CHECK_TESTS names has its script's timeout.
#
# affinity_headers(SCRIPT [MODE]): SCRIPT's header lines, each in its
# form, or configuring fails naming the file and the line.  Each header's
# words go into the caller's header_KEY (empty where the script has
# none); a line "# KEY.MODE: ..." stands for "# KEY: ..." in the test
# that runs the script with MODE as its first argument.  What follows from
# them goes there too: header_timeout (90 s where none is given, 300 s in
# kernels/), header_budget (the runner's: 10 s under the timeout), and of
# "# guest: RELEASE,... [SMP [NODE...]]" header_releases (systemd: every
# release of guests/systemd/releases), header_smp and header_nodes.
# Where affinity_headers_file is set, a script's go into that file once,
# as records "SCRIPT<tab>KEY<tab>VALUE" (SCRIPT its path in the source
# tree), a release a record, for the scripts that read them
# (tests/lib/records.sh: records; tests/lib/harness.sh: test_header).
if(CMAKE_SCRIPT_MODE_FILE)
	cmake_minimum_required(VERSION 3.25)
endif()
set(affinity_header_forms
	"timeout=[0-9]+"
	"shares=((cgroup-root|binfmt|package|systemd) ?)+"
	"labels=((shell|samples) ?)+"
	"needs=(image ?)+"
	"guest=[a-z0-9]+(,[a-z0-9]+)*( [0-9]+(,[a-z]+=[0-9]+)*( [0-9,-]+)*)?"
	"packages=[a-z0-9][a-z0-9.+-]*( [a-z0-9][a-z0-9.+-]*)*")
set(affinity_header_keys timeout shares labels needs guest packages)

# Every release of the systemd guest, from the one reader of its table.
execute_process(COMMAND bash -c ". guests/guests.sh && guest_releases"
	WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR} OUTPUT_VARIABLE affinity_every_release
	OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" affinity_every_release "${affinity_every_release}")

# affinity_header_lines(SCRIPT VAR): SCRIPT's header lines, each
# "KEY[.MODE]<tab>VALUE", into VAR, or configuring fails on one out of its
# form
function(affinity_header_lines script var)
	file(READ ${script} text)
	string(REGEX MATCH "^(#[^\n]*\n)*" block "${text}")
	# A list's separator; no header's form holds one.
	string(REPLACE ";" "," block "${block}")
	string(REGEX MATCHALL "[^\n]*\n" lines "${block}")
	list(JOIN affinity_header_keys "|" keys)
	set(number 0)
	set(entries "")
	foreach(line IN LISTS lines)
		math(EXPR number "${number} + 1")
		string(STRIP "${line}" line)
		if(NOT line MATCHES "^#[ \t]*(${keys})([.][a-z0-9-]+)?[ \t]*:")
			continue()
		endif()
		set(key ${CMAKE_MATCH_1})
		foreach(entry IN LISTS affinity_header_forms)
			if(entry MATCHES "^${key}=(.*)$")
				set(form "${CMAKE_MATCH_1}")
			endif()
		endforeach()
		if(NOT line MATCHES "^# ${key}([.][a-z0-9-]+)?: ${form}$")
			message(FATAL_ERROR "${script}:${number}: '${line}' is not a header line of the form '# ${key}: ${form}'")
		endif()
		string(REGEX REPLACE "^# ([a-z0-9.-]+): (.*)$" "\\1\t\\2" entry "${line}")
		list(APPEND entries "${entry}")
	endforeach()
	set(${var} "${entries}" PARENT_SCOPE)
endfunction()

# affinity_header_values(SCRIPT LINES): what the LINES of
# affinity_header_lines mean, each "KEY[.MODE]<tab>VALUE": the lines
# themselves and what follows from them, the default timeout included
function(affinity_header_values script lines var)
	set(values "")
	set(timed OFF)
	foreach(entry IN LISTS lines)
		string(REGEX MATCH "^([a-z]+)([.][a-z0-9-]+)?\t(.*)$" _ "${entry}")
		set(key ${CMAKE_MATCH_1})
		set(mode "${CMAKE_MATCH_2}")
		set(value "${CMAKE_MATCH_3}")
		if(key STREQUAL "guest")
			string(REPLACE " " ";" words "${value}")
			list(POP_FRONT words releases)
			string(REPLACE "," ";" releases "${releases}")
			list(TRANSFORM releases REPLACE "^systemd$" "${affinity_every_release}")
			foreach(release IN LISTS releases)
				list(APPEND values "releases${mode}\t${release}")
			endforeach()
			if(words)
				list(POP_FRONT words smp)
				list(APPEND values "smp${mode}\t${smp}")
			endif()
			if(words)
				list(JOIN words " " nodes)
				list(APPEND values "nodes${mode}\t${nodes}")
			endif()
			continue()
		endif()
		list(APPEND values "${entry}")
		if(key STREQUAL "timeout")
			math(EXPR budget "${value} - 10")
			list(APPEND values "budget${mode}\t${budget}")
			if(NOT mode)
				set(timed ON)
			endif()
		endif()
	endforeach()
	if(NOT timed)
		# A guest of many vCPUs under TCG on two busy CPUs boots in minutes.
		set(timeout 90)
		if(script MATCHES "/kernels/[^/]*$")
			set(timeout 300)
		endif()
		math(EXPR budget "${timeout} - 10")
		list(APPEND values "timeout\t${timeout}" "budget\t${budget}")
	endif()
	set(${var} "${values}" PARENT_SCOPE)
endfunction()

function(affinity_headers script)
	set(mode "${ARGV1}")
	if(ARGC LESS 2 OR NOT mode MATCHES "^[a-z0-9-]+$")
		set(mode "")
	endif()
	affinity_header_lines(${script} lines)
	affinity_header_values(${script} "${lines}" values)
	foreach(key IN ITEMS ${affinity_header_keys} budget releases smp nodes)
		set(plain "")
		set(moded "")
		foreach(entry IN LISTS values)
			if(entry MATCHES "^${key}\t(.*)$")
				list(APPEND plain "${CMAKE_MATCH_1}")
			elseif(mode AND entry MATCHES "^${key}[.]${mode}\t(.*)$")
				list(APPEND moded "${CMAKE_MATCH_1}")
			endif()
		endforeach()
		if(moded)
			set(plain "${moded}")
		endif()
		set(header_${key} "${plain}" PARENT_SCOPE)
	endforeach()
	if(NOT affinity_headers_file)
		return()
	endif()
	file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${script})
	get_property(recorded GLOBAL PROPERTY affinity_headers_recorded)
	if(NOT path IN_LIST recorded)
		set_property(GLOBAL APPEND PROPERTY affinity_headers_recorded "${path}")
		list(TRANSFORM values PREPEND "${path}\t")
		list(JOIN values "\n" records)
		file(APPEND ${affinity_headers_file} "${records}\n")
	endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND AFFINITY_CHECK_HEADERS)
	affinity_header_lines(${AFFINITY_CHECK_HEADERS} lines)
	affinity_header_values(${AFFINITY_CHECK_HEADERS} "${lines}" values)
	foreach(entry IN LISTS values)
		string(REPLACE "\t" ": " entry "${entry}")
		message("${entry}")
	endforeach()
endif()

# Every test the runner runs has the timeout and the budget its script's
# header gives it, its mode's where it has one.
if(CMAKE_SCRIPT_MODE_FILE AND AFFINITY_CHECK_TESTS)
	include(${CMAKE_CURRENT_LIST_DIR}/lib/tests.cmake)
	affinity_build_tests(${AFFINITY_CHECK_TESTS} tests count)
	set(checked 0)
	set(wrong "")
	math(EXPR last "${count} - 1")
	foreach(k RANGE ${last})
		affinity_test_fields("${tests}" ${k})
		if(test_script STREQUAL "-")
			continue()
		endif()
		string(REGEX MATCH "^[^ ]*" mode "${test_arguments}")
		affinity_headers(${test_script} ${mode})
		if(NOT test_timeout STREQUAL header_timeout OR NOT test_budget STREQUAL header_budget)
			string(APPEND wrong "\n  ${test_name}: timeout ${test_timeout} and budget ${test_budget}; "
				"${test_script} says ${header_timeout} and ${header_budget}")
		endif()
		math(EXPR checked "${checked} + 1")
	endforeach()
	if(checked EQUAL 0 OR wrong)
		message(FATAL_ERROR "of the ${checked} tests the runner runs, these have a timeout other than their script's header gives:${wrong}")
	endif()
	message("${checked} tests run by the runner, each with its script's timeout")
endif()
