#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun and MPICH's mpiexec.hydra on a node of two sockets or
# more: ranks mapped and bound to NUMA nodes and to sockets, and bound to
# cores and to hardware threads on real threads.  Each rank shows exactly
# one unit, as the kernel reports the node's sockets, NUMA nodes and
# cores, and no two ranks the same; Open MPI's --report-bindings stands
# beside the rows, and marks as many CPUs as they show.
# In the systemd guest on two sockets of two cores with two threads each,
# a NUMA node a socket.
# guest: systemd 8,sockets=2,cores=2,threads=2 0-3 4-7
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
launcher_setup "$1"
need mpirun openmpi-bin
need mpiexec.hydra mpich
cpu=/sys/devices/system/cpu
# units FILE...: the CPU lists in the FILEs, each once, as "0,1,2"
units() {
	local list
	cat "$@" | sort -u | while read -r list; do cpus_in "$list" | as_list; done
}
mapfile -t sockets < <(units $cpu/cpu*/topology/package_cpus_list)
((${#sockets[@]} >= 2)) || skip "this machine has one socket; kernel.systemd-mpi-sockets runs these cases on two"
[[ "$allowed" == "$(cat $cpu/online)" ]] || skip "the test may use CPUs $allowed, not the node's every CPU ($(cat $cpu/online))"
mapfile -t nodes < <(units /sys/devices/system/node/node[0-9]*/cpulist)
mapfile -t machine_cores < <(cores)

# ompi N UNIT... -- OPTION...: N ranks with Open MPI's OPTIONs, each on one
# of the UNITs; each rank's report marks as many CPUs ("B") as it shows
ompi() {
	local n="$1" k units dir r marks
	k=$(args_before_dashes "$@")
	units=("${@:2:k-1}")
	shift $((k + 1))
	dir=$(launch_ranks "$tag_ompi" timeout -k 5 60 mpirun --allow-run-as-root -np "$n" --tag-output \
		--report-bindings "$@" "$program")
	on_units "$n" "$dir" "${units[@]}"
	for ((r = 0; r < n; r++)); do
		marks=$(sed -n "s/.*MCW rank $r bound to .*: \\(\\[.*\\]\\)\$/\\1/p" "$dir/err" | tr -cd B | wc -c)
		((marks == $(cpus_in "$(mask_of "$(cat "$dir/$r")")" | wc -l))) ||
			fail "rank $r: Open MPI's report marks $marks CPUs:"$'\n'"$(cat "$dir/err")"
	done
	echo "ok: Open MPI's reports mark the CPUs each rank shows"
}
# hydra N UNIT... -- OPTION...: the same with MPICH's mpiexec.hydra
hydra() {
	local n="$1" k units dir
	k=$(args_before_dashes "$@")
	units=("${@:2:k-1}")
	shift $((k + 1))
	dir=$(launch_ranks "$tag_hydra" timeout -k 5 60 mpiexec.hydra -prepend-rank -n "$n" "$@" "$program")
	[[ ! -s "$dir/err" ]] || fail "mpiexec.hydra wrote on standard error"
	on_units "$n" "$dir" "${units[@]}"
}

ompi "${#nodes[@]}" "${nodes[@]}" -- --map-by ppr:1:numa --bind-to numa
ompi "${#sockets[@]}" "${sockets[@]}" -- --map-by socket --bind-to socket
ompi "${#machine_cores[@]}" "${machine_cores[@]}" -- --bind-to core
ompi "${#cpus[@]}" "${cpus[@]}" -- --use-hwthread-cpus --bind-to hwthread
hydra "${#nodes[@]}" "${nodes[@]}" -- -bind-to numa
hydra "${#sockets[@]}" "${sockets[@]}" -- -bind-to socket
