#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A job at scale: srun -N 32 -n 128 (fewer where the machine's cores or the
# kernel's limits do not fit) on a cluster of 32 nodes, bound to cores and
# unbound.  Every task's four lines are there, whole and tagged; each shows
# the mask Slurm says it set; no two tasks of a node share a core, and
# affinity-job finds no fault in the job.
# timeout: 240
# packages: slurm-wlm munge bc iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_slurm "this test starts Slurm's daemons on 32 test nodes"

nodes=$(nodes_fit 32)
# Four tasks a node, each on a core of its own, where the node has them.
per_node=$(slurm_hardware | sed 's/.* Sockets=\([0-9]*\) CoresPerSocket=\([0-9]*\) .*/\1 * \2/' | bc)
((per_node <= 4)) || per_node=4
tasks=$((nodes * per_node))
echo "== $nodes nodes, $tasks tasks ($per_node a node)"
slurm_cluster "$nodes"

# bound: each task on a core of its own, as Slurm says, on every node
bound() {
	local dir used
	dir=$(srun_ranks -N "$nodes" -n "$tasks" --cpu-bind=verbose,cores)
	as_slurm_says "$dir" "$tasks" "$allowed"
	on_units "$tasks" "$dir"
	job_clean "$tasks" "$dir/err" "$dir/out"
	used=$(cat "$dir"/*.node | sort -u | wc -l)
	((used == nodes)) || fail "the tasks ran on $used nodes, not $nodes"
}
# unbound: each task keeps its step's CPUs, as Slurm says
unbound() {
	local dir
	dir=$(srun_ranks -N "$nodes" -n "$tasks" --cpu-bind=verbose,none)
	as_slurm_says "$dir" "$tasks" "$allowed"
}
each_case "srun -N $nodes -n $tasks --cpu-bind=verbose,cores" bound
each_case "srun -N $nodes -n $tasks --cpu-bind=verbose,none" unbound

document_samples --shape "$nodes-nodes-of-$per_node" "$tmp" on_node 1
cases_done
