#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.docker's cases with crun registered as a runtime beside runc,
# and chosen with docker run --runtime crun.  crun refuses a machine with
# cgroup v1 and v2 both in use, and the test skips there, in crun's words.
# In the systemd guest too, where --cpuset-cpus makes a cgroup v2 cpuset.
# shares: cgroup-root
# guest: systemd
# packages: docker.io containerd runc crun
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
docker_imported crun
cases_done
