#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun on a cluster of one node with task/affinity
# (tests/lib/slurm.sh): tasks bound to cores, to chosen CPUs and unbound.
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
# shellcheck source=tests/lib/nodes.sh
. "$(dirname "$0")/../lib/nodes.sh"
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
setup "$1"
need_runnable "$program"
need_opt_in "this test starts Slurm's daemons"
need bc bc

one_node_cases task/affinity
