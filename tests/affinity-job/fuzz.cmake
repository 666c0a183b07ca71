# SPDX-License-Identifier: MIT
# job.fuzz: the fuzzer's RUNS runs from a fresh corpus in DIR, where it adds
# what it finds, so that the source tree is never written and each run
# starts from the same seeds.  A crash, a leak, a timeout or memory past its
# limit fails the test, its input left in DIR.
#
# cmake -DFUZZER=PROGRAM -DSEEDS=FIXTURES -DDIR=DIR -DRUNS=N -P fuzz.cmake
file(REMOVE_RECURSE ${DIR})
# The seeds: every file of the fixtures, and each fixture whole, as
# tests/affinity-job/fuzz.cpp reads it: its topology, if any, then its sources, a
# form feed after each but the last, behind the two bytes that say so
# (a source for each part, a topology first; blocks of 64 squared bytes).
file(COPY ${SEEDS}/ DESTINATION ${DIR}/corpus)
string(ASCII 12 feed)
file(GLOB fixtures LIST_DIRECTORIES true ${SEEDS}/*)
foreach(fixture IN LISTS fixtures)
	file(GLOB sources LIST_DIRECTORIES false ${fixture}/*)
	file(GLOB topology ${fixture}/topology ${fixture}/pus)
	string(ASCII 16 64 whole)
	if(topology)
		list(REMOVE_ITEM sources ${topology})
		file(READ ${topology} text)
		string(ASCII 20 64 whole)
		string(APPEND whole "${text}${feed}")
	endif()
	foreach(source IN LISTS sources)
		file(READ ${source} text)
		string(APPEND whole "${text}${feed}")
	endforeach()
	string(REGEX REPLACE "${feed}$" "" whole "${whole}")
	get_filename_component(name ${fixture} NAME)
	file(WRITE ${DIR}/corpus/${name}.whole "${whole}")
endforeach()
# A fixed seed, so that a failure comes back when run again.  The longest
# seed fits whole, and lines past the reader's longest (4096 bytes) too.
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=24576 -timeout=10
	-rss_limit_mb=256 -dict=${CMAKE_CURRENT_LIST_DIR}/fuzz.dict -artifact_prefix=${DIR}/ ${DIR}/corpus
	RESULT_VARIABLE status)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "the fuzzer failed (${status}); its input is in ${DIR}, named above")
endif()
