#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun on one node with two hardware threads per core on CPUs
# 0 to 3 (or 0 and 1), what it sees on a machine with hyper-threading,
# given to it as a topology file in place of this machine's: two ranks
# bound to cores and to threads.
# packages: openmpi-bin hwloc
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"
need mpirun openmpi-bin
need lstopo-no-graphics hwloc
((${#cpus[@]} >= 2)) || skip "two ranks need two CPUs"

threads=4
((${#cpus[@]} >= 4)) || threads=2
[[ "$(printf '%s\n' "${cpus[@]:0:threads}" | as_list)" == "$(seq 0 $((threads - 1)) | as_list)" ]] ||
	skip "a topology of CPUs 0 to $((threads - 1)) needs them allowed; allowed: $allowed"
lstopo-no-graphics -i "package:1 core:$((threads / 2)) pu:2" --of xml "$tmp/topology.xml" 2>/dev/null
export OMPI_MCA_hwloc_base_topo_file="$tmp/topology.xml" HWLOC_THISSYSTEM=1
echo "== two threads per core on CPUs 0 to $((threads - 1))"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
refused() {
	! run_to /dev/null /dev/null timeout -k 5 30 mpirun --allow-run-as-root -np 2 --bind-to core "$program" ||
		fail "mpirun bound two ranks to cores on a one-core machine"
}
if ((threads == 4)); then
	bind_cases 0,1 2,3 -- 0 1 2 3
	document_samples --shape 2-cores-of-2-threads "$tmp"
else
	document_samples "$tmp"
	bind_cases 0,1 -- 0 1
	each_case "two ranks bound to cores of a one-core machine: refused" refused
fi
cases_done
