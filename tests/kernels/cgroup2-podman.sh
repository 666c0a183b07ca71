#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.podman, as it runs on this machine, in the systemd guest with
# only cgroup v2, where --cpuset-cpus makes a cgroup v2 cpuset.
# timeout: 900
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/vm.sh
. "$(dirname "$0")/../lib/vm.sh"
vm_systemd_setup "$1"
vm_launcher podman
