#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun on a cluster of one node with task/cgroup, which binds
# through cpuset cgroups (v1, or v2 as today's distributions mount it),
# and task/affinity (tests/lib/slurm.sh).
# In the systemd guest too, with CgroupPlugin=cgroup/v2, which asks systemd
# for its cgroups as at sites, and keeps the guest's PIDs, which it tells
# systemd.
# shares: cgroup-root systemd
# guest: systemd
# packages: slurm-wlm munge bc iproute2
set -euo pipefail
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_slurm "this test starts Slurm's daemons"
[[ "$(slurm_cgroup_plugin)" != none ]] ||
	skip "no cpuset controller, in cgroup v1 or the unified hierarchy, for Slurm's task/cgroup"
# The v2 plugin tells systemd, where it has one to ask, the PID of a
# process for its cgroup, which a PID namespace's PIDs would not be; a guest
# of the test's own keeps the machine's (guest.slurm-cgroup.*).
[[ "$(slurm_cgroup_plugin)" != cgroup/v2 ]] || ! slurm_systemd || [[ "${AFFINITY_GUEST:-}" == 1 ]] ||
	skip "Slurm's cgroup v2 plugin tells systemd PIDs, which this test's PID namespace makes untrue; guest.slurm-cgroup.* run it in a guest"
echo "== CgroupPlugin=$(slurm_cgroup_plugin)"

one_node_cases task/cgroup,task/affinity
cases_done
