#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun started under taskset binds its ranks to the node's
# cores, not to those of the mask it was started with: started on the
# test's last two cores, its two ranks bound to cores go to the first two
# of the topology it binds from, whatever mask the test was given.  In a
# cpuset cgroup of those last two cores, they stay in it.
# shares: cgroup-root
# guest: debian13
# packages: openmpi-bin hwloc
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"
need mpirun openmpi-bin
need taskset util-linux
need_cores 4
mapfile -t test_cores < <(cores)
mapfile -t machine_cores < <(hwloc_units core)
last=$(printf '%s\n' "${test_cores[@]: -2}" | paste -sd,)
first=("${machine_cores[@]:0:2}")

# ranks_of COMMAND...: two ranks bound to cores, started by COMMAND...,
# each on a core of its own; prints the directory of their lines
ranks_of() {
	local dir
	dir=$(launch_ranks "$tag_ompi" timeout -k 5 30 "$@" mpirun --allow-run-as-root -np 2 --tag-output \
		--bind-to core "$program")
	on_units 2 "$dir" "${machine_cores[@]}" >&2
	echo "$dir"
}

# under_taskset: the ranks leave the mask mpirun was started with
under_taskset() {
	local dir r
	dir=$(ranks_of taskset -c "$last")
	for r in 0 1; do
		[[ "$(mask_of "$(cat "$dir/$r")")" == "${first[r]}" ]] ||
			fail "rank $r runs on CPUs $(mask_of "$(cat "$dir/$r")"), not the machine's core ${first[r]}"
		echo "  rank $r on CPUs ${first[r]}, outside mpirun's CPUs $last"
	done
}

# in_cpuset: the ranks stay in the cgroup's CPUs, a core each
in_cpuset() {
	local group procs dir r
	read -r group procs < <(cpuset_cgroup)
	echo "$last" >"$group/cpuset.cpus"
	# shellcheck disable=SC2016 # $$ is the inner shell's, which joins the group
	dir=$(ranks_of sh -c 'echo $$ >"$1" && shift && exec "$@"' sh "$group/$procs")
	for r in 0 1; do
		[[ ",$last," == *",$(mask_of "$(cat "$dir/$r")"),"* ]] ||
			fail "rank $r runs on CPUs $(mask_of "$(cat "$dir/$r")"), outside the cpuset's $last"
		echo "  rank $r on CPUs $(mask_of "$(cat "$dir/$r")"), in the cpuset's $last"
	done
}

echo "== Open MPI $(ompi_version), cores ${machine_cores[*]}"
each_case "taskset -c $last mpirun --bind-to core" under_taskset
each_case "mpirun --bind-to core in a cpuset of $last" in_cpuset
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
document_samples "$tmp"
cases_done
