#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun and MPICH's mpiexec.hydra on a node of two sockets or
# more: ranks mapped and bound to NUMA nodes and to sockets, and bound to
# cores and to hardware threads on real threads, by each.  Each rank shows exactly
# one unit, as the kernel reports the node's sockets, NUMA nodes and
# cores, and no two ranks the same; Open MPI's --report-bindings stands
# beside the rows, and marks as many CPUs as they show; affinity-job,
# given the node's topology, finds no fault in any of the jobs.
# In the systemd guest on two sockets of two cores with two threads each,
# a NUMA node a socket.
# guest: systemd 8,sockets=2,cores=2,threads=2 0-3 4-7
# packages: openmpi-bin mpich hwloc
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"
need mpirun openmpi-bin
need mpiexec.hydra mpich
need hwloc-calc hwloc
cpu=/sys/devices/system/cpu
# lists_in FILE...: the CPU lists in the FILEs, each once, as "0,1,2"
lists_in() {
	local list
	cat "$@" | sort -u | while read -r list; do cpus_in "$list" | as_list; done
}
need_sockets
mapfile -t sockets < <(lists_in $cpu/cpu*/topology/package_cpus_list)
mapfile -t nodes < <(lists_in /sys/devices/system/node/node[0-9]*/cpulist)
mapfile -t machine_cores < <(cores)
# The topology affinity-job reads Open MPI's reports by: 5.0's name
# hwloc's objects.
capture lstopo-no-graphics >"$tmp/topology"

# ompi_on N UNIT... -- OPTION...: N ranks with Open MPI's OPTIONs, each on one
# of the UNITs; Open MPI's report of each rank's binding is the CPUs it shows
ompi_on() {
	local n="$1" units=() options=() dir r reported
	shift
	split_at_dashes units options "$@"
	set -- "${options[@]}"
	dir=$(launch_ranks "$tag_ompi" timeout -k 5 60 mpirun --allow-run-as-root -np "$n" --tag-output \
		--report-bindings "$@" "$program")
	on_units "$n" "$dir" "${units[@]}"
	for ((r = 0; r < n; r++)); do
		reported=$(ompi_reported "$dir/err" "$r")
		[[ "$(cpus_in "$reported" | as_list)" == "$(mask_of "$(cat "$dir/$r")")" ]] ||
			fail "rank $r shows CPUs $(mask_of "$(cat "$dir/$r")"), Open MPI reports $reported:"$'\n'"$(cat "$dir/err")"
	done
	echo "  Open MPI $(ompi_version)'s reports are the CPUs each rank shows"
	job_clean "$n" --topology "$tmp/topology" "$dir/out" "$dir/err"
}
# hydra_on N UNIT... -- OPTION...: the same with MPICH's mpiexec.hydra
hydra_on() {
	local n="$1" units=() options=() dir
	shift
	split_at_dashes units options "$@"
	dir=$(hydra_ranks -- -n "$n" "${options[@]}" "$program")
	on_units "$n" "$dir" "${units[@]}"
	job_clean "$n" "$dir/out"
}

# run_checked STATUS N LAUNCHER...: affinity-job runs the job of N ranks
# itself, in one command, and exits STATUS: 0 for a clean job, 1 for one
# made faulty on purpose, two ranks on one CPU, which it names
run_checked() {
	local want="$1" n="$2" job out="$tmp/run-form" status=0
	shift 2
	mapfile -t job < <(program_command "$(dirname "$program")/job/affinity-job" 2>/dev/null)
	run_to "$out" - timeout -k 5 60 "${job[@]}" --tasks "$n" --program "$program" run "$@" || status=$?
	sed 's/^/  /' "$out"
	((status == want)) || fail "affinity-job run exited $status, not $want"
	if ((want == 0)); then
		grep -qxE "$n tasks?, 1 node, 0 faults, 0 CPUs shared" "$out" || fail "affinity-job run does not sum up a clean job"
	else
		grep -qE " CPU [0-9]+: tasks 0 1$" "$out" || fail "affinity-job run does not name the CPU both ranks share"
	fi
}
printf 'rank 0=%s slot=0\nrank 1=%s slot=0\n' "$(uname -n)" "$(uname -n)" >"$tmp/ranks"

each_case "--bind-to numa" ompi_on "${#nodes[@]}" "${nodes[@]}" -- --map-by ppr:1:numa --bind-to numa
each_case "--bind-to socket" ompi_on "${#sockets[@]}" "${sockets[@]}" -- --map-by socket --bind-to socket
each_case "--bind-to core" ompi_on "${#machine_cores[@]}" "${machine_cores[@]}" -- --bind-to core
each_case "--bind-to hwthread" ompi_on "${#cpus[@]}" "${cpus[@]}" -- --use-hwthread-cpus --bind-to hwthread
each_case "-bind-to numa" hydra_on "${#nodes[@]}" "${nodes[@]}" -- -bind-to numa
each_case "-bind-to socket" hydra_on "${#sockets[@]}" "${sockets[@]}" -- -bind-to socket
each_case "-bind-to core" hydra_on "${#machine_cores[@]}" "${machine_cores[@]}" -- -bind-to core
each_case "-bind-to hwthread" hydra_on "${#cpus[@]}" "${cpus[@]}" -- -bind-to hwthread
each_case "affinity-job run mpirun --bind-to numa" run_checked 0 "${#nodes[@]}" \
	mpirun --allow-run-as-root -np "${#nodes[@]}" --map-by ppr:1:numa --bind-to numa
each_case "affinity-job run mpirun, two ranks on one core" run_checked 1 2 \
	mpirun --allow-run-as-root --oversubscribe -np 2 --rankfile "$tmp/ranks"
each_case "affinity-job run mpiexec.hydra -bind-to socket" run_checked 0 "${#sockets[@]}" \
	mpiexec.hydra -n "${#sockets[@]}" -bind-to socket
each_case "affinity-job run mpiexec.hydra, two ranks on one CPU" run_checked 1 2 \
	mpiexec.hydra -n 2 -bind-to "user:${cpus[0]},${cpus[0]}"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
document_samples "$tmp"
cases_done
