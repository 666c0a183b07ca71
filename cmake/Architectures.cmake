# SPDX-License-Identifier: MIT
# CMake's reader of architectures.txt; the shell's is architectures.sh.
# affinity_architecture(KEY VALUE PREFIX): the line of architectures.txt
# whose column KEY (debian, triple or machine) is VALUE, as a variable
# PREFIX_COLUMN for each column the table's first line names (PREFIX_debian,
# PREFIX_triple, ...); PREFIX_debian is empty where no line matches.
include_guard(GLOBAL)
set(AFFINITY_ARCHITECTURES ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)

# affinity_architecture_lines(COLUMNS LINES): the table's column names, and
# its lines of architectures
function(affinity_architecture_lines columns_var lines_var)
	file(STRINGS ${AFFINITY_ARCHITECTURES} lines REGEX "^[a-z]")
	list(POP_FRONT lines header)
	string(REGEX REPLACE "[ \t]+" ";" header "${header}")
	set(${columns_var} ${header} PARENT_SCOPE)
	set(${lines_var} ${lines} PARENT_SCOPE)
endfunction()

function(affinity_architecture key value prefix)
	affinity_architecture_lines(columns lines)
	foreach(column IN LISTS columns)
		set(${prefix}_${column} "" PARENT_SCOPE)
	endforeach()
	list(FIND columns ${key} at)
	if(at EQUAL -1)
		message(FATAL_ERROR "architectures.txt has no column ${key}")
	endif()
	foreach(line IN LISTS lines)
		string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
		list(GET fields ${at} found)
		if(found STREQUAL value)
			foreach(column field IN ZIP_LISTS columns fields)
				set(${prefix}_${column} "${field}" PARENT_SCOPE)
			endforeach()
			return()
		endif()
	endforeach()
endfunction()

# affinity_architectures(VAR): the Debian names of every architecture of
# the table, in its order
function(affinity_architectures var)
	affinity_architecture_lines(columns lines)
	list(TRANSFORM lines REPLACE "[ \t].*" "")
	set(${var} ${lines} PARENT_SCOPE)
endfunction()
