#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun across two nodes, each a namespace of its own
# (tests/lib/nodes.sh): its daemons go to the nodes through a launch agent
# of the test's own in place of ssh, and the hostfile gives each node two
# slots.
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"

need_ompi "this test starts MPI daemons on test nodes"
nodes_up 2
printf 'node1 slots=2\nnode2 slots=2\n' >"$tmp/hostfile"

if (($(cores | wc -l) >= 2)); then
	# Each case: the mapping, then the node of each rank.
	for case in "node node1 node2 node1 node2" "ppr:2:node node1 node1 node2 node2"; do
		ranks=$(ompi_across "$tmp/hostfile" 4 --map-by "${case%% *}" --bind-to core)
		# shellcheck disable=SC2086 # the nodes, a word each
		placed "$ranks" ${case#* }
		on_units 4 "$ranks"
	done
else
	echo "note: one core only, so no two ranks on a node bound to cores"
fi

# Unbound ranks are not reported; each has the mask its node's daemon had.
ranks=$(ompi_across "$tmp/hostfile" 4 --map-by node --bind-to none)
for r in 0 1 2 3; do
	check "$allowed" "$(cat "$ranks/$r")"
done
