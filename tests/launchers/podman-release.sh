#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# podman run with launcher.podman's cases, from the release's image
# archive, for this machine's platform, with no command: its entrypoint
# runs.  podman load takes the image of podman's own platform from it; the
# image of another that runs here, as i386's on x86-64, is pulled by its
# name.
# shares: cgroup-root
# needs: image
# packages: podman runc
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_podman "this test runs a container engine" runc
archive=$(image_archive)
mapfile -t engine < <(podman_engine runc)
mapfile -t run < <(podman_run runc)

platform=$(architecture "$(build_arch "$(dirname "$program")")" oci)
IFS=/ read -r _ oci_arch _ <<<"$platform"
host=$(capture "${engine[@]}" info --format '{{.Host.Arch}}')
if [[ "$oci_arch" == "$host" ]]; then
	name=$(loaded_image "$archive" oci "${engine[@]}" load -q -i)
	configured "${engine[@]}" -- "$name" "$oci_arch"
else
	name=$(pulled_image "$archive" "$platform" "${engine[@]}")
fi
container_cases "${run[@]}" --platform "$platform" -- "$name"
cases_done
