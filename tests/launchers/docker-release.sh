#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docker run with launcher.docker's cases, from the release's image, with
# no command: its entrypoint runs.  It loads the docker archive, which
# every docker loads (packaging/README.md).
# shares: cgroup-root
# needs: image
# packages: docker.io containerd runc
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_docker "this test starts container daemons"
archive=$(image_archive)
mapfile -t docker < <(docker_daemons runc)
mapfile -t run < <(docker_run "${docker[@]}")

name=$(loaded_image "$archive" docker "${docker[@]}" load -i)
container_cases "${run[@]}" -- "$name"
# The document's sample, through the test's daemon.
export DOCKER_HOST="unix://$tmp/docker.sock"
mkdir "$tmp/samples"
ln -s "${archive%-oci.tar}-docker.tar" "$tmp/samples/"
document_samples "$tmp/samples"
cases_done
