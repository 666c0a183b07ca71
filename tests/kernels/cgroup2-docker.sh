#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.docker in the systemd guest with only cgroup v2: dockerd's
# --cpuset-cpus there is a cgroup v2 cpuset.
# timeout: 900
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/vm.sh
. "$(dirname "$0")/../lib/vm.sh"
vm_systemd_setup "$1"
vm_launcher docker
