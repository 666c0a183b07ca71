#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun across two nodes (tests/lib/slurm.sh): four tasks, each on
# a core of its own node, as Slurm says it bound them.
# packages: slurm-wlm munge bc iproute2
set -euo pipefail
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_slurm "this test starts Slurm's daemons"
(($(cores | wc -l) >= 2)) || skip "two tasks a node bound to cores need two cores"

slurm_cluster 2
# across: four tasks on two nodes, each on a core of its own node
across() {
	local dir nodes
	dir=$(srun_ranks -N 2 -n 4 --cpu-bind=verbose,cores)
	as_slurm_says "$dir" 4 "$allowed"
	on_units 4 "$dir"
	nodes=$(cat "$dir"/[0-3].node | sort -u | wc -l)
	((nodes == 2)) || fail "the tasks ran on $nodes nodes, not 2"
}
each_case "srun -N 2 -n 4 --cpu-bind=verbose,cores" across
cases_done
