# SPDX-License-Identifier: MIT
# affinity_architecture(KEY VALUE PREFIX): the line of architectures.txt
# whose column KEY (debian, triple or machine) is VALUE, as the variables
# PREFIX_debian, PREFIX_triple, PREFIX_machine, PREFIX_rpm, PREFIX_qemu,
# PREFIX_oci and PREFIX_musl; PREFIX_debian is empty where no line matches.
include_guard(GLOBAL)
set(AFFINITY_ARCHITECTURES ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)
function(affinity_architecture key value prefix)
	set(columns debian triple machine rpm qemu oci musl)
	foreach(column IN LISTS columns)
		set(${prefix}_${column} "" PARENT_SCOPE)
	endforeach()
	file(STRINGS ${AFFINITY_ARCHITECTURES} lines REGEX "^[a-z]")
	foreach(line IN LISTS lines)
		string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
		list(FIND columns ${key} at)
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
	file(STRINGS ${AFFINITY_ARCHITECTURES} lines REGEX "^[a-z]")
	list(TRANSFORM lines REPLACE "[ \t].*" "")
	set(${var} ${lines} PARENT_SCOPE)
endfunction()
