#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun on a cluster of one node with task/affinity
# (tests/lib/slurm.sh): tasks bound to cores, to chosen CPUs and unbound.
# packages: slurm-wlm munge bc iproute2 python3
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_slurm "this test starts Slurm's daemons"

one_node_cases task/affinity
document_samples "$tmp" on_node 1
cases_done
