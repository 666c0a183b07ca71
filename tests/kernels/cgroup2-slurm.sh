#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.slurm-cgroup in the systemd guest with only cgroup v2: Slurm's
# task/cgroup with CgroupPlugin=cgroup/v2, which asks systemd for its
# cgroup as at sites.  The guest is the test's own, so the test keeps the
# machine's PIDs, which the plugin tells systemd, and the system bus.
# timeout: 900
set -euo pipefail
# shellcheck source=tests/lib/vm.sh
. "$(dirname "$0")/../lib/vm.sh"
vm_systemd_setup "$1"
vm_launcher slurm-cgroup AFFINITY_GUEST=1 'AFFINITY_SHARES="cgroup-root systemd"'
