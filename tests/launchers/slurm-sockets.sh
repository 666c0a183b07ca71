#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun with task/affinity on a node of two sockets or more: tasks
# bound to sockets, to NUMA nodes (ldoms, rank_ldom), laid out by
# --distribution, --ntasks-per-socket, --hint and --threads-per-core.
# Each task shows what --cpu-bind=verbose says Slurm set, and that is the
# unit the case asks for, as the kernel reports the node's sockets, NUMA
# nodes and cores.
# In the systemd guest on two sockets of two cores with two threads each,
# a NUMA node a socket.
# shares: cgroup-root
# guest: systemd 8,sockets=2,cores=2,threads=2 0-3 4-7
# packages: slurm-wlm munge bc iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_slurm "this test starts Slurm's daemons"
cpu=/sys/devices/system/cpu
need_sockets
sockets=$(sort -u $cpu/cpu*/topology/physical_package_id | wc -l)

# unit_of KIND CPU: the CPUs of that CPU's socket, NUMA node or core
unit_of() {
	case "$1" in
	socket) cat "$cpu/cpu$2/topology/package_cpus_list" ;;
	node) cat "$cpu/cpu$2"/node*/cpulist ;;
	core) siblings "$2" ;;
	*) fail "no unit $1" ;;
	esac
}
# is_unit KIND LIST: LIST is exactly one socket, NUMA node or core
is_unit() {
	local first
	first=${2%%[,-]*}
	[[ "$(cpus_in "$(unit_of "$1" "$first")" | as_list)" == "$(cpus_in "$2" | as_list)" ]]
}
# socket_of CPU: the kernel's number for its socket
socket_of() {
	cat "$cpu/cpu$1/topology/physical_package_id"
}

# A task a socket or a NUMA node needs all of its CPUs: a task of fewer is
# bound to the CPUs it was given there, not to the whole unit.
per_socket=$(cpus_in "$(socket_cpus 0)" | wc -l)
nodes=$(find /sys/devices/system/node -maxdepth 1 -name 'node[0-9]*' | wc -l)
per_node=$(cpus_in "$(cat /sys/devices/system/node/node0/cpulist)" | wc -l)
threads=$(cpus_in "$(siblings 0)" | wc -l)
# A task a core, every core: the sockets, by number, that block and cyclic
# layouts put task after task on.
ncores=$((${#cpus[@]} / threads)) block="" cyclic=""
for ((k = 0; k < ncores; k++)); do
	block+=$((k / (ncores / sockets)))
	cyclic+=$((k % sockets))
done

slurm_cluster 1
# Each case: a check, what it checks, a plan, then --cpu-bind's type ("-":
# none, as with --hint) and srun's other options; every task must show the
# mask Slurm says it set.
#   whole KIND -   each task holds one whole KIND, no two the same
#   rank node -    task T holds NUMA node T
#   on KIND PLAN   task T holds one KIND, in the socket PLAN's T-th digit
#                  names (the default layout is block:cyclic)
#   threads - -    each task holds one CPU, no two on a core
#   filled - -     each task holds one CPU, and the tasks both threads of
#                  each core they use
# bound_as CHECK WHAT PLAN BIND OPTION...: one case of the table below
bound_as() {
	local check="$1" what="$2" plan="$3" bind="$4" dir tasks seen t mask first sibling
	shift 4
	[[ "$bind" == - ]] && bind=verbose || bind="verbose,$bind"
	dir=$(srun_ranks --cpu-bind="$bind" "$@")
	tasks=$(find "$dir" -name '[0-9]*.set' | wc -l)
	as_slurm_says "$dir" "$tasks" "$allowed"
	seen=" "
	for ((t = 0; t < tasks; t++)); do
		mask=$(cat "$dir/$t.set")
		first=${mask%%[,-]*}
		case "$check" in
		whole | on | rank) is_unit "$what" "$mask" || fail "task $t holds $mask, not one $what" ;;&
		whole) [[ "$seen" != *" $mask "* ]] || fail "two tasks hold the $what $mask" ;;
		rank) [[ -d "$cpu/cpu$first/node$t" ]] || fail "task $t holds $mask, not NUMA node $t" ;;
		on) [[ "$(socket_of "$first")" == "${plan:t:1}" ]] || fail "task $t is on socket $(socket_of "$first"), not ${plan:t:1}" ;;
		threads)
			[[ "$mask" == "$first" ]] || fail "task $t holds $mask, not one CPU"
			[[ "$seen" != *" $(siblings "$first") "* ]] || fail "two tasks share the core $(siblings "$first")"
			mask=$(siblings "$first")
			;;
		filled) [[ "$mask" == "$first" ]] || fail "task $t holds $mask, not one CPU" ;;
		*) fail "unknown kind of case: $check" ;;
		esac
		seen+="$mask "
	done
	if [[ "$check" == filled ]]; then
		for mask in $seen; do
			for sibling in $(cpus_in "$(siblings "$mask")"); do
				[[ "$seen" == *" $sibling "* ]] || fail "the tasks hold CPU $mask and not its sibling $sibling"
			done
		done
	fi
	echo "  tasks on: ${seen# }"
}

while read -r check what plan bind options; do
	# shellcheck disable=SC2086 # srun's options, a word each
	each_case "$check $what: --cpu-bind=$bind $options" bound_as "$check" "$what" "$plan" "$bind" $options
done <<-CASES
	whole socket - sockets -n $sockets -c $per_socket
	whole node - ldoms -n $nodes -c $per_node
	rank node - rank_ldom -n $nodes -c $per_node
	on core $block cores -n $ncores -c $threads --distribution=block:block
	on core $cyclic cores -n $ncores -c $threads --distribution=block:cyclic
	on core $cyclic cores -n $ncores -c $threads --distribution=cyclic:cyclic
	on core $cyclic cores -n $ncores -c $threads --ntasks-per-socket=$((ncores / sockets))
	threads - - - -n $ncores --hint=nomultithread
	threads - - - -n $ncores --threads-per-core=1
	filled - - - -n $ncores --hint=multithread
CASES
document_samples "$tmp" on_node 1
cases_done
