#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# podman run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by podman import, then
# from the release's image archive, for this machine's platform: no
# registry is asked.  Images, containers and state live in the test's own
# directories.
# shares: cgroup-root
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
podman_test "this test runs a container engine"
mapfile -t engine < <(podman_engine)
mapfile -t run < <(podman_run)

mkdir "$tmp/image"
cp "$program" "$tmp/image/affinity"
tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
"${engine[@]}" import "$tmp/image.tar" localhost/affinity-test >/dev/null
container_cases "${run[@]}" -- localhost/affinity-test /affinity

# The release's image archive, run with no command: its entrypoint runs.
# podman load takes the image of podman's own platform from it; the image
# of another that runs here, as i386's on x86-64, is pulled by its name.
archive=$(image_archive)
platform=$(architecture "$(build_arch "$(dirname "$program")")" oci)
IFS=/ read -r _ oci_arch _ <<<"$platform"
host=$(capture "${engine[@]}" info --format '{{.Host.Arch}}')
if [[ "$oci_arch" == "$host" ]]; then
	name=$(loaded_image "$archive" oci "${engine[@]}" load -q -i)
else
	capture "${engine[@]}" pull -q --platform "$platform" "oci-archive:$archive" >&2
	name=$(image_name "$archive")
fi
configured "${engine[@]}" -- "$name" "$oci_arch"
container_cases "${run[@]}" --platform "$platform" -- "$name"
