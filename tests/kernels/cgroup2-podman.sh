#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.podman, as it runs on this machine, in the systemd guest with only
# cgroup v2, where podman's --cpuset-cpus makes a cgroup v2 cpuset.
# timeout: 900
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/vm.sh
. "$(dirname "$0")/../lib/vm.sh"
setup "$1"
vm_systemd_test "this test boots guests"
source="$(cd "$(dirname "$0")/../.." && pwd)"

vm_systemd_cases 4 "$source" <<-CASES
	says unified cgroup2fs stat -fc %T /sys/fs/cgroup
	passes podman - bash $source/tests/isolate.sh 600 $source/tests/launchers/podman.sh $program
CASES
