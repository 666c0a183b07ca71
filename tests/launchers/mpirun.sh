#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun on one node: two ranks bound to cores, to hardware
# threads and not bound, on this machine's topology and on one with two
# hardware threads per core given to Open MPI in place of it.
# usage: mpirun.sh PROGRAM
set -euo pipefail
program="$1"
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
need_runnable "$program"

need mpirun openmpi-bin
need lstopo-no-graphics hwloc
((${#cpus[@]} >= 2)) || skip "two ranks need two CPUs"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# mpi BIND: two ranks' tagged output, in $out
mpi() {
	capture mpirun --allow-run-as-root --oversubscribe -np 2 --tag-output --bind-to "$1" "$program"
}

# each_rank_on OUTPUT UNIT...: each rank shows exactly the CPUs of one of
# the UNITs (lists of CPUs), and no two ranks share one
each_rank_on() {
	local out="$1" r lines mask seen=()
	shift
	echo "$out"
	for r in 0 1; do
		lines=$(ompi_rank "$r")
		mask=$(mask_of "$lines")
		printf "%s\n" "$@" | grep -xF "$mask" >/dev/null || fail "rank $r runs on CPUs '$mask', not one of: $*"
		check "$mask" "$lines"
		seen+=("$mask")
	done
	[[ "${seen[0]}" != "${seen[1]}" ]] || fail "both ranks run on CPUs ${seen[0]}"
}

# bind_cases CORE...: the cases for a topology whose cores are the lists given
bind_cases() {
	if (($# >= 2)); then
		mpi core
		each_rank_on "$out" "$@"
	else
		echo "note: one core only ($*), so no two ranks bound to cores"
	fi
	mpi hwthread
	each_rank_on "$out" "${cpus[@]}"
}

echo "== this machine's topology, cores: $(cores | paste -sd' ')"
mapfile -t machine_cores < <(cores)
bind_cases "${machine_cores[@]}"
mpi none
echo "$out"
for r in 0 1; do
	check "$allowed" "$(ompi_rank "$r")"
done

# Two threads per core on CPUs 0 to 3 (or 0 and 1): what Open MPI sees on a
# machine with hyper-threading, given as a topology file.
threads=4
((${#cpus[@]} >= 4)) || threads=2
[[ "$(printf '%s\n' "${cpus[@]:0:threads}" | join)" == "$(seq 0 $((threads - 1)) | join)" ]] ||
	skip "a topology of CPUs 0 to $((threads - 1)) needs them allowed; allowed: $allowed"
lstopo-no-graphics -i "package:1 core:$((threads / 2)) pu:2" --of xml "$tmp/topology.xml" 2>/dev/null
export OMPI_MCA_hwloc_base_topo_file="$tmp/topology.xml" HWLOC_THISSYSTEM=1
echo "== two threads per core on CPUs 0 to $((threads - 1))"
mapfile -t cpus < <(seq 0 $((threads - 1)))
if ((threads == 4)); then
	bind_cases 0,1 2,3
else
	bind_cases 0,1
	! mpirun --allow-run-as-root -np 2 --bind-to core "$program" >/dev/null 2>&1 || fail "mpirun bound two ranks to cores on a one-core machine"
	echo "ok: mpirun refuses two ranks bound to cores of a one-core machine"
fi
