#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun on one node, on this machine's topology: two ranks
# bound to cores, to hardware threads, each as Open MPI reports it, and not
# bound, which keeps the mask mpirun was started with.
# packages: openmpi-bin hwloc
# labels: samples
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

# affinity-job runs the job itself: two ranks bound to cores pass; two
# bound to one core by a rankfile, made so on purpose, are named
run_form() {
	local job out="$tmp/run-form" status=0
	mapfile -t job < <(program_command "$(dirname "$program")/job/affinity-job" 2>/dev/null)
	run_to "$out" - timeout -k 5 60 "${job[@]}" --program "$program" \
		run mpirun --allow-run-as-root --oversubscribe -np 2 --bind-to core || status=$?
	sed 's/^/  /' "$out"
	((status == 0)) || fail "affinity-job run exited $status on a clean job"
	grep -qx "2 tasks, 1 node, 0 faults, 0 CPUs shared" "$out" || fail "affinity-job run does not sum up a clean job"
	printf 'rank 0=%s slot=0\nrank 1=%s slot=0\n' "$(uname -n)" "$(uname -n)" >"$tmp/ranks"
	status=0
	run_to "$out" - timeout -k 5 60 "${job[@]}" --program "$program" \
		run mpirun --allow-run-as-root --oversubscribe -np 2 --rankfile "$tmp/ranks" || status=$?
	sed 's/^/  /' "$out"
	((status == 1)) || fail "affinity-job run exited $status, not 1, on two ranks bound to one core"
	grep -q " CPU [0-9]*: tasks 0 1$" "$out" || fail "affinity-job run does not name the CPUs both ranks share"
}
each_case "affinity-job run mpirun" run_form
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
document_samples "$tmp"
cases_done
