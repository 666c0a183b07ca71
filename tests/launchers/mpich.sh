#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# MPICH's mpiexec.hydra (by its full name: mpirun may be Open MPI's) with
# -bind-to core, on one node and across two, each node a namespace of its
# own (tests/nodes.sh) reached through a launch agent in place of ssh.
# usage: mpich.sh PROGRAM
set -euo pipefail
program="$1"
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
need_runnable "$program"
# shellcheck source=tests/nodes.sh
. "$(dirname "$0")/../nodes.sh"

need_root "making namespaces"
need_opt_in "this test starts MPI daemons on test nodes"
need mpiexec.hydra mpich
(($(cores | wc -l) >= 2)) || skip "two ranks bound to cores need two cores"
tmp=$(mktemp -d)
chmod 711 "$tmp"
trap 'nodes_down; rm -rf "$tmp"' EXIT
nodes_up 2
agent=$(ssh_agent)

# hydra OPTION... -- COMMAND...: its rank-prefixed output in $out
hydra() {
	local options=()
	while [[ "$1" != -- ]]; do
		options+=("$1")
		shift
	done
	shift
	node 1 mpiexec.hydra -launcher ssh -launcher-exec "$agent" -prepend-rank "${options[@]}" "$@" \
		>"$tmp/out" 2>"$tmp/err" || { cat "$tmp/out" "$tmp/err"; fail "mpiexec.hydra ${options[*]}"; }
	out=$(cat "$tmp/out")
	[[ ! -s "$tmp/err" ]] || fail "standard error: $(cat "$tmp/err")"
}

rank() {
	tagged "[$1] " "$out"
}

# hosts OPTION...: where the ranks of that launch run, a line a rank
hosts() {
	hydra "$@" -- hostname
	for r in 0 1 2 3; do rank "$r"; done
}

echo "== one node: -hosts node1 -n 2 -bind-to core"
hydra -hosts node1 -n 2 -bind-to core -- "$program"
echo "$out"
on_node1() { echo node1; }
on_cores 2 rank on_node1

echo "== two nodes: -hosts node1:2,node2:2 -n 4 -bind-to core"
mapfile -t where < <(hosts -hosts node1:2,node2:2 -n 4)
[[ "${where[*]}" == "node1 node1 node2 node2" ]] || fail "ranks ran on ${where[*]}"
echo "ok: ranks on ${where[*]}"
hydra -hosts node1:2,node2:2 -n 4 -bind-to core -- "$program"
echo "$out"
rank_node() { echo "${where[$1]}"; }
on_cores 4 rank rank_node
