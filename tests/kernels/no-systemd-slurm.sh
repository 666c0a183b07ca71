#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's tests where its cgroup v2 plugin has no systemd to ask, as in a
# container or on a minimal host: two CPUs, cgroup v2 alone, no systemd as
# init (kernel.no-systemd's guest).  They pass with task/affinity and with
# task/cgroup, the plugin making its cgroups itself, and leave no cgroup.
# timeout: 600
# guest: systemd
# packages: slurm-wlm munge bc iproute2
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_systemd_setup "$1" "$2"
launchers="$(guest_source)/tests/launchers"
guest_suite_without_systemd "$launchers/slurm.sh" "$launchers/slurm-cgroup.sh" "$launchers/slurm-nodes.sh"
cases_done
