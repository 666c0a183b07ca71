# SPDX-License-Identifier: MIT
# job.fuzz: the fuzzer's RUNS runs over a fresh copy of SEEDS in CORPUS,
# where it adds what it finds, so that the source tree is never written
# and each run starts from the same seeds.  What it finds wrong lands in
# CORPUS/.., and fails the test: a crash, a leak, a timeout or past its
# memory.
#
# cmake -DFUZZER=PROGRAM -DSEEDS=DIR -DCORPUS=DIR -DRUNS=N -P fuzz.cmake
file(REMOVE_RECURSE ${CORPUS})
file(COPY ${SEEDS}/ DESTINATION ${CORPUS})
get_filename_component(artifacts ${CORPUS} DIRECTORY)
# A fixed seed, so that a failure comes back when run again.  The longest
# fixture fits whole, and lines past the reader's longest (4096 bytes) too.
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=16384 -timeout=10
	-rss_limit_mb=256 -artifact_prefix=${artifacts}/ ${CORPUS}
	RESULT_VARIABLE status)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "the fuzzer failed (${status}); its input is in ${artifacts}, above")
endif()
