#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun across two nodes, each a namespace of its own
# (tests/lib/nodes.sh): its daemons go to the nodes through a launch agent
# of the test's own in place of ssh, and the hostfile gives each node two
# slots.
# packages: openmpi-bin hwloc iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"

need_ompi "this test starts MPI daemons on test nodes"
nodes_up 2
printf 'node1 slots=2\nnode2 slots=2\n' >"$tmp/hostfile"

# mapped MAPPING NODE...: four ranks mapped by MAPPING and bound to cores
# run on the NODEs, in order, each on a core of its own on its node
mapped() {
	local ranks
	need_cores 2
	ranks=$(ompi_across "$tmp/hostfile" 4 --map-by "$1" --bind-to core)
	shift
	placed "$ranks" "$@"
	on_units 4 "$ranks"
}
# unbound: ranks that are not bound, nor reported, each have the mask its
# node's daemon had
unbound() {
	local ranks r
	ranks=$(ompi_across "$tmp/hostfile" 4 --map-by node --bind-to none)
	for r in 0 1 2 3; do
		check "$allowed" "$(cat "$ranks/$r")"
	done
}
each_case "--map-by node --bind-to core" mapped node node1 node2 node1 node2
each_case "--map-by ppr:2:node --bind-to core" mapped ppr:2:node node1 node1 node2 node2
each_case "--bind-to none" unbound
# The document's sample, from node1, through the launch agent; a busy
# machine adds the rsh launcher's warning, which the document leaves out.
cp "$tmp/hostfile" "$tmp/hosts"
OMPI_MCA_plm_rsh_agent=$(ssh_agent)
export OMPI_MCA_plm_rsh_agent OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
document_samples "$tmp" without_setpgid_warning on_node 1
cases_done
