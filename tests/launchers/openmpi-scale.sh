#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Open MPI's mpirun across eight nodes (tests/lib/nodes.sh), with one rank
# more than its CPUs on each node, oversubscribed and unbound: every rank's
# four lines are there, whole, each showing what its node's daemon had.
# Then the document's check of a whole job, on one bound to cores and on
# one whose rankfile puts two ranks on one CPU.
# timeout: 180
# packages: openmpi-bin hwloc iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/mpi.sh
. "$(dirname "$0")/../lib/mpi.sh"
launcher_setup "$1"
need_ompi "this test starts MPI daemons on eight test nodes"

nodes=$(nodes_fit 8)
per_node=$((${#cpus[@]} + 1))
ranks=$((nodes * per_node))
nodes_up "$nodes"
for ((k = 1; k <= nodes; k++)); do
	echo "node$k slots=${#cpus[@]}"
done >"$tmp/hostfile"
# unbound: every rank's four lines, whole, each the CPUs its node's daemon had
unbound() {
	local dir r
	dir=$(ompi_across "$tmp/hostfile" "$ranks" --oversubscribe --map-by node --bind-to none)
	for ((r = 0; r < ranks; r++)); do
		check "$allowed" "$(cat "$dir/$r")" >/dev/null
	done
	echo "# ok: $ranks ranks on $nodes nodes, $per_node a node on ${#cpus[@]} CPUs, each whole"
}
each_case "mpirun -np $ranks --oversubscribe --map-by node --bind-to none" unbound

# The document's whole job, from node1 through the launch agent, with a
# hostfile `hosts` of two slots a node; it is of eight nodes.  A busy
# machine adds the rsh launcher's warning, which the document leaves out.
for ((k = 1; k <= nodes; k++)); do
	echo "node$k slots=2"
done >"$tmp/hosts"
OMPI_MCA_plm_rsh_agent=$(ssh_agent)
export OMPI_MCA_plm_rsh_agent OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
document_samples --shape "$nodes-nodes" "$tmp" without_setpgid_warning on_node 1
cases_done
