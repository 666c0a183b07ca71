#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# MPICH's mpiexec.hydra (by its full name: mpirun may be Open MPI's) with
# -bind-to core, on one node and across two, each node a namespace of its
# own (tests/nodes.sh) reached through a launch agent in place of ssh.
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
# shellcheck source=tests/nodes.sh
. "$(dirname "$0")/../nodes.sh"
setup "$1"
need_runnable "$program"

need mpiexec.hydra mpich
(($(cores | wc -l) >= 2)) || skip "two ranks bound to cores need two cores"
two_nodes
agent=$(ssh_agent)

# hydra OPTION... -- COMMAND...: its rank-prefixed output
hydra() {
	local options=()
	while [[ "$1" != -- ]]; do
		options+=("$1")
		shift
	done
	shift
	capture node 1 timeout -k 5 30 mpiexec.hydra -launcher ssh -launcher-exec "$agent" -prepend-rank \
		"${options[@]}" "$@"
}

rank() {
	tagged "[$1] " "$out"
}

rank_node() {
	echo "${nodes[$1]}"
}

# Each case: the hosts option, the number of ranks, and the node of each.
for case in "node1 2 node1 node1" "node1:2,node2:2 4 node1 node1 node2 node2"; do
	read -r hosts n where <<<"$case"
	echo "== -hosts $hosts -n $n -bind-to core"
	# Where the ranks of such a launch run, a line a rank.
	out=$(hydra -hosts "$hosts" -n "$n" -- hostname)
	placed=$(for ((r = 0; r < n; r++)); do rank "$r"; done | paste -sd' ')
	[[ "$placed" == "$where" ]] || fail "ranks ran on $placed, not $where"
	echo "ok: ranks on $placed"
	read -ra nodes <<<"$where"
	out=$(hydra -hosts "$hosts" -n "$n" -bind-to core -- "$program")
	echo "$out"
	on_units "$n" rank rank_node
done
