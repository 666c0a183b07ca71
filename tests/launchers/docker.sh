#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docker run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by docker import: no
# registry is asked.  containerd and dockerd are the test's own.
# In the systemd guest too, where --cpuset-cpus makes a cgroup v2 cpuset.
# shares: cgroup-root
# guest: systemd
# packages: docker.io containerd runc
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
docker_imported runc
# The document's sample, through the test's daemon, with the build's
# directory as build/; the guests' runs have none of their own.
export DOCKER_HOST="unix://$tmp/docker.sock"
mkdir "$tmp/samples"
ln -s "$(dirname "$program")" "$tmp/samples/build"
document_samples "$tmp/samples"
cases_done
