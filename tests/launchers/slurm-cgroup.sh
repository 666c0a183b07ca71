#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun on a cluster of one node with task/cgroup, which binds
# through cpuset cgroups, and task/affinity (tests/lib/slurm.sh).
# shares: cgroup-root
set -euo pipefail
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
slurm_test "this test starts Slurm's daemons"
# This configuration uses Slurm's cgroup v1 plugin.
[[ -f /sys/fs/cgroup/cpuset/cpuset.cpus ]] || skip "no cgroup v1 cpuset hierarchy for Slurm's task/cgroup"

one_node_cases task/cgroup,task/affinity
