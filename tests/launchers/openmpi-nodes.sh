#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun across two nodes, each a namespace of its own
# (tests/nodes.sh): its daemons go to the nodes through a launch agent of
# the test's own in place of ssh, and the hostfile gives each node two slots.
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
# shellcheck source=tests/nodes.sh
. "$(dirname "$0")/../nodes.sh"
setup "$1"
need_runnable "$program"

need mpirun openmpi-bin
# Open MPI's session directories, which an interrupted run leaves, go here.
export TMPDIR="$tmp"
two_nodes
agent=$(ssh_agent)
printf 'node1 slots=2\nnode2 slots=2\n' >"$tmp/hostfile"

# mpi OPTION...: four ranks' tagged output, with Open MPI's report of where
# it placed and bound each, in $out
mpi() {
	echo "== mpirun $*"
	run_to "$tmp/out" - node 1 timeout -k 5 30 mpirun --allow-run-as-root \
		--mca plm_rsh_agent "$agent" --hostfile "$tmp/hostfile" -np 4 --tag-output --report-bindings \
		"$@" "$program" || { cat "$tmp/out"; fail "mpirun $*"; }
	out=$(cat "$tmp/out")
	echo "$out"
	# The program writes nothing on standard error: the reports are Open MPI's.
	if grep '<stderr>:' <<<"$out" | grep -v '<stderr>:\[node[0-9]*:[0-9]*\] MCW rank '; then
		fail "standard error holds more than Open MPI's reports"
	fi
}

rank() {
	ompi_rank "$1" "$out"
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
	# Each case: the mapping, then the node of each rank.
	for case in "node node1 node2 node1 node2" "ppr:2:node node1 node1 node2 node2"; do
		mpi --map-by "${case%% *}" --bind-to core
		# shellcheck disable=SC2086 # the nodes, a word each
		placed ${case#* }
		on_units 4 rank rank_node
	done
else
	echo "note: one core only, so no two ranks on a node bound to cores"
fi

# Unbound ranks are not reported; each has the mask its node's daemon had.
mpi --map-by node --bind-to none
for r in 0 1 2 3; do
	check "$allowed" "$(rank "$r")"
done
