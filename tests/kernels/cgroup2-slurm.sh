#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.slurm-cgroup, as it runs on this machine, in the systemd guest
# with only cgroup v2: Slurm's task/cgroup with CgroupPlugin=cgroup/v2,
# which asks systemd for its cgroup as at sites.  The guest is the test's
# own, so the test keeps the machine's PIDs, which the plugin tells systemd.
# timeout: 900
set -euo pipefail
# shellcheck source=tests/lib/vm.sh
. "$(dirname "$0")/../lib/vm.sh"
setup "$1"
vm_systemd_test "this test boots guests"
source="$(cd "$(dirname "$0")/../.." && pwd)"

vm_systemd_cases 4 "$source" <<-CASES
	says unified cgroup2fs stat -fc %T /sys/fs/cgroup
	passes slurm-cgroup - AFFINITY_GUEST=1 AFFINITY_SHARES="cgroup-root systemd" bash $source/tests/isolate.sh 600 $source/tests/launchers/slurm-cgroup.sh $program
CASES
