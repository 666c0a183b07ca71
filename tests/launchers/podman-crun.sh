#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.podman's cases with crun as podman's OCI runtime, as on the
# distributions that make it the default; its cgroup v2 code is not runc's.
# crun refuses a machine with cgroup v1 and v2 both in use, and the test
# skips there, in crun's words.
# In the systemd guest too, where --cpuset-cpus makes a cgroup v2 cpuset.
# shares: cgroup-root
# guest: systemd
# packages: podman crun
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
podman_imported crun
cases_done
