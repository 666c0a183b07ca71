#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite on a machine as many users have one: two CPUs, cgroup v2
# alone, no systemd and so no system bus (a container, a minimal host):
# the systemd guest's root booted with the cases' runner as init.  The
# harness's self-tests, taskset and a hand-made cpuset pass there
# (kernel.no-systemd-slurm runs Slurm's).  All but selftest.budget, which
# times the runner against CTest's timeout, which TCG runs many times
# slower than any machine would; and selftest.no-userns, which runs
# Charliecloud, which the guest does not hold.
# timeout: 600
# guest: systemd
# packages: iproute2 bc
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_systemd_setup "$1" "$2"
tests="$(guest_source)/tests"
scripts=()
for script in "$tests"/selftests/*.sh; do
	[[ "$script" == */budget.sh || "$script" == */no-userns.sh ]] || scripts+=("$script")
done
guest_suite_without_systemd "${scripts[@]}" "$tests/launchers/taskset.sh" "$tests/launchers/container.sh"
cases_done
