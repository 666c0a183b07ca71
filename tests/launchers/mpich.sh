#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# MPICH's mpiexec.hydra (by its full name: mpirun may be Open MPI's) with
# -bind-to core, on one node and across two, each node a namespace of its
# own (tests/lib/nodes.sh) reached through a launch agent in place of ssh;
# each job checked by affinity-job too.
# packages: mpich iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"

need mpiexec.hydra mpich
need_cores 2
need_opt_in "this test starts MPI daemons on test nodes"
nodes_up 2

# hydra_across HOSTS N OPTION... -- COMMAND...: N ranks of COMMAND on
# HOSTS, from node1 through the launch agent, rank by rank in the
# directory it prints
hydra_across() {
	local hosts="$1" count="$2" options=() command=()
	shift 2
	split_at_dashes options command "$@"
	hydra_ranks on_node 1 -- -launcher ssh -launcher-exec "$(ssh_agent)" -hosts "$hosts" -n "$count" \
		"${options[@]}" "${command[@]}"
}

# bound_across HOSTS N NODE...: N ranks on HOSTS run on the NODEs, in
# order, and bound to cores, each on one of its own
bound_across() {
	local hosts="$1" n="$2" placement placed ranks r
	shift 2
	# Where the ranks of such a launch run, a line a rank.
	placement=$(hydra_across "$hosts" "$n" -- hostname)
	placed=$(for ((r = 0; r < n; r++)); do cat "$placement/$r"; done | paste -sd' ')
	[[ "$placed" == "$*" ]] || fail "ranks ran on $placed, not $*"
	ranks=$(hydra_across "$hosts" "$n" -bind-to core -- "$program")
	for ((r = 0; r < n; r++)); do cp "$placement/$r" "$ranks/$r.node"; done
	on_units "$n" "$ranks"
	# MPICH says nothing of nodes: affinity-job checks each rank alone.
	job_clean "$n" "$ranks/out"
}

# Each case: the hosts option, the number of ranks, and the node of each.
each_case "-hosts node1 -n 2 -bind-to core" bound_across node1 2 node1 node1
each_case "-hosts node1:2,node2:2 -n 4 -bind-to core" bound_across node1:2,node2:2 4 node1 node1 node2 node2
# The document's samples, from node1, through the launch agent.
HYDRA_LAUNCHER_EXEC=$(ssh_agent)
export HYDRA_LAUNCHER=ssh HYDRA_LAUNCHER_EXEC
document_samples "$tmp" on_node 1
cases_done
