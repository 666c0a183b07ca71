#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.podman's cases with crun as podman's OCI runtime, as on the
# distributions that make it the default; its cgroup v2 code is not runc's.
# crun refuses a machine with cgroup v1 and v2 both in use, and the test
# skips there, in crun's words.
# In the systemd guest too, where --cpuset-cpus makes a cgroup v2 cpuset.
# shares: cgroup-root
# guest: systemd
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_podman "this test runs a container engine" crun
mapfile -t engine < <(podman_engine crun)
mapfile -t run < <(podman_run crun)

imported_image localhost/affinity-test "${engine[@]}" import
need_crun_layout "${run[@]}" localhost/affinity-test /affinity
container_cases "${run[@]}" -- localhost/affinity-test /affinity
