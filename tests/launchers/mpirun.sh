#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun on one node: two ranks bound to cores, to hardware
# threads and not bound, on this machine's topology and on one with two
# hardware threads per core given to Open MPI in place of it.
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
launcher_setup "$1"

need mpirun openmpi-bin
need lstopo-no-graphics hwloc
((${#cpus[@]} >= 2)) || skip "two ranks need two CPUs"

# mpi_ranks BIND: two ranks' tagged output, rank by rank in the directory it
# prints
mpi_ranks() {
	local out dir
	out=$(capture timeout -k 5 30 mpirun --allow-run-as-root --oversubscribe -np 2 --tag-output \
		--bind-to "$1" "$program")
	echo "$out" >&2
	dir=$(mktemp -d -p "$tmp")
	by_rank "$dir" "$tag_ompi" <<<"$out"
	echo "$dir"
}

# bind_cases CORE...: the cases for a topology whose cores are the lists
# given: each rank on one of them, then on one of their threads, and no
# two ranks on the same
bind_cases() {
	if (($# >= 2)); then
		ranks=$(mpi_ranks core)
		on_units 2 "$ranks" "$@"
	else
		echo "note: one core only ($*), so no two ranks bound to cores"
	fi
	ranks=$(mpi_ranks hwthread)
	on_units 2 "$ranks" "${cpus[@]}"
}

echo "== this machine's topology, cores: $(cores | paste -sd' ')"
mapfile -t machine_cores < <(cores)
bind_cases "${machine_cores[@]}"
unbound=$(mpi_ranks none)
for r in 0 1; do
	check "$allowed" "$(cat "$unbound/$r")"
done

# Two threads per core on CPUs 0 to 3 (or 0 and 1): what Open MPI sees on a
# machine with hyper-threading, given as a topology file.
threads=4
((${#cpus[@]} >= 4)) || threads=2
[[ "$(printf '%s\n' "${cpus[@]:0:threads}" | as_list)" == "$(seq 0 $((threads - 1)) | as_list)" ]] ||
	skip "a topology of CPUs 0 to $((threads - 1)) needs them allowed; allowed: $allowed"
lstopo-no-graphics -i "package:1 core:$((threads / 2)) pu:2" --of xml "$tmp/topology.xml" 2>/dev/null
export OMPI_MCA_hwloc_base_topo_file="$tmp/topology.xml" HWLOC_THISSYSTEM=1
echo "== two threads per core on CPUs 0 to $((threads - 1))"
mapfile -t cpus < <(seq 0 $((threads - 1)))
if ((threads == 4)); then
	bind_cases 0,1 2,3
else
	bind_cases 0,1
	! run_to /dev/null /dev/null timeout -k 5 30 mpirun --allow-run-as-root -np 2 --bind-to core "$program" || fail "mpirun bound two ranks to cores on a one-core machine"
	echo "ok: mpirun refuses two ranks bound to cores of a one-core machine"
fi
