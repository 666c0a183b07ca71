#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite on a machine as many users have one: two CPUs, cgroup v2
# alone, no systemd and so no system bus (a container, a minimal host):
# the systemd guest's root booted with the cases' runner as init.  The
# harness's self-tests, taskset and a hand-made cpuset pass there
# (kernel.no-systemd-slurm runs Slurm's).  The self-tests of the runner
# and its cleanup; not selftest.budget, which times the runner against
# CTest's timeout, which TCG runs many times slower than any machine
# would; nor selftest.no-userns, which runs Charliecloud, which the guest
# does not hold; nor those that read text alone (comparator, elf,
# slurm-verbose), which no init changes.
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
	case "${script##*/}" in
	budget.sh | no-userns.sh | comparator.sh | elf.sh | slurm-verbose.sh) ;;
	*) scripts+=("$script") ;;
	esac
done
guest_suite_without_systemd "${scripts[@]}" "$tests/launchers/taskset.sh" "$tests/launchers/container.sh"
cases_done
