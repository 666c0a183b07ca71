#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun on one node, on this machine's topology: two ranks
# bound to cores, to hardware threads, each as Open MPI reports it, and not
# bound, which keeps the mask mpirun was started with.
# packages: openmpi-bin hwloc
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"
need mpirun openmpi-bin
((${#cpus[@]} >= 2)) || skip "two ranks need two CPUs"

mapfile -t machine_cores < <(hwloc_units core)
mapfile -t machine_threads < <(hwloc_units pu)
echo "== the topology Open MPI binds from, cores: ${machine_cores[*]}"
bind_cases "${machine_cores[@]}" -- "${machine_threads[@]}"
unbound() {
	local dir r
	dir=$(ompi_ranks none)
	for r in 0 1; do
		check "$allowed" "$(cat "$dir/$r")"
	done
}
each_case "--bind-to none" unbound
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
document_samples "$tmp"
cases_done
