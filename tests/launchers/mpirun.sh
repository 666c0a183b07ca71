#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun on one node, on this machine's topology: two ranks
# bound to cores, to hardware threads, and not bound.
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"
need mpirun openmpi-bin
((${#cpus[@]} >= 2)) || skip "two ranks need two CPUs"

mapfile -t machine_cores < <(cores)
echo "== this machine's topology, cores: ${machine_cores[*]}"
bind_cases "${machine_cores[@]}" -- "${cpus[@]}"
unbound=$(ompi_ranks none)
for r in 0 1; do
	check "$allowed" "$(cat "$unbound/$r")"
done
