#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun across two nodes, each a namespace of its own
# (tests/nodes.sh): its daemons go to the nodes through a launch agent of
# the test's own in place of ssh, and the hostfile gives each node two slots.
# usage: openmpi-nodes.sh PROGRAM
set -euo pipefail
program="$1"
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
need_runnable "$program"
# shellcheck source=tests/nodes.sh
. "$(dirname "$0")/../nodes.sh"

need_root "making namespaces"
need_opt_in "this test starts MPI daemons on test nodes"
need mpirun openmpi-bin
tmp=$(mktemp -d)
chmod 711 "$tmp"
trap 'nodes_down; rm -rf "$tmp"' EXIT
nodes_up 2
agent=$(ssh_agent)
printf 'node1 slots=2\nnode2 slots=2\n' >"$tmp/hostfile"

# mpi OPTION...: four ranks' tagged output, with Open MPI's report of where
# it placed and bound each, in $out
mpi() {
	echo "== mpirun $*"
	out=$(node 1 mpirun --allow-run-as-root --mca plm_rsh_agent "$agent" --hostfile "$tmp/hostfile" \
		-np 4 --tag-output --report-bindings "$@" "$program" 2>&1) || { echo "$out"; fail "mpirun $*"; }
	echo "$out"
	# The program writes nothing on standard error: the reports are Open MPI's.
	if grep '<stderr>:' <<<"$out" | grep -v '<stderr>:\[node[0-9]*:[0-9]*\] MCW rank '; then
		fail "standard error holds more than Open MPI's reports"
	fi
}

# rank_node R: the node Open MPI reports rank R ran on
rank_node() {
	sed -n "s/^\[[0-9]*,$1\]<stderr>:\[\(node[0-9]*\):[0-9]*\] MCW rank $1 .*/\1/p" <<<"$out"
}

# placed NODE...: rank R ran on the Rth NODE given
placed() {
	local r=0 want
	for want in "$@"; do
		[[ "$(rank_node "$r")" == "$want" ]] || fail "rank $r ran on '$(rank_node "$r")', not $want"
		r=$((r + 1))
	done
	echo "ok: ranks on $*"
}

if (($(cores | wc -l) >= 2)); then
	mpi --map-by node --bind-to core
	placed node1 node2 node1 node2
	on_cores 4 ompi_rank rank_node

	mpi --map-by ppr:2:node --bind-to core
	placed node1 node1 node2 node2
	on_cores 4 ompi_rank rank_node
else
	echo "note: one core only, so no two ranks on a node bound to cores"
fi

# Unbound ranks are not reported; each has the mask its node's daemon had.
mpi --map-by node --bind-to none
for r in 0 1 2 3; do
	check "$allowed" "$(ompi_rank "$r")"
done
