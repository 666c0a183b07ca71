#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite on a machine as many users have one: two CPUs, cgroup v2
# alone, no systemd and so no system bus (a container, a minimal host):
# the systemd guest's root booted with the cases' runner as init.  The
# harness's self-tests, taskset and a hand-made cpuset pass or skip with
# their reason; Slurm's tests pass, with task/affinity and with task/cgroup,
# whose cgroup v2 plugin then makes its cgroups itself; and no cgroup of
# theirs is left.
# timeout: 900
set -euo pipefail
# shellcheck source=tests/lib/guests.sh
. "$(dirname "$0")/../lib/guests.sh"
vm_systemd_setup "$1"
source=$(vm_source)
runner="bash $source/tests/lib/isolate.sh 300"

cases=$(
	echo "says unified cgroup2fs stat -fc %T /sys/fs/cgroup"
	echo "says no-bus absent test -S /run/dbus/system_bus_socket || echo absent"
	# All but selftest.budget, which times the runner against CTest's
	# timeout: TCG runs it many times slower than any machine would.
	for script in "$source"/tests/selftests/*.sh; do
		name=$(basename "$script" .sh)
		[[ "$name" == budget ]] || echo "ends selftest.$name - $runner $script $program"
	done
	for launcher in taskset container slurm slurm-cgroup slurm-nodes; do
		# As CTest runs it: with what its own line says it shares.
		shares=$(sed -n 's/^# shares: //p' "$source/tests/launchers/$launcher.sh")
		echo "ends launcher.$launcher - AFFINITY_SHARES='$shares' $runner $source/tests/launchers/$launcher.sh $program"
	done
	echo "says left none find /sys/fs/cgroup -mindepth 1 -type d -name 'affinity-test*' | head -n 3; echo none"
)
vm_cases --no-systemd 2 <<<"$cases"
