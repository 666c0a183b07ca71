#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# podman run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by podman import: no
# registry is asked.  Images, containers and state live in the test's own
# directories.
# In the systemd guest too, where --cpuset-cpus makes a cgroup v2 cpuset.
# shares: cgroup-root
# guest: systemd
# packages: podman runc
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
podman_imported runc
cases_done
