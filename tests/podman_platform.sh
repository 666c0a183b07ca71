#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's image archive's image for another architecture, ARCH (of
# cmake/architectures.txt), run by podman on this machine through qemu's
# binfmt handler, with the cases of podman.sh: launcher.podman-ARCH.
# usage: podman_platform.sh PROGRAM ARCH
# shares: cgroup-root binfmt
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/lib/containers.sh"
launcher_setup "$1"
arch="$2"
podman_test "this test runs a container engine"
[[ "$(build_arch "$(dirname "$program")")" != "$arch" ]] || skip "this build is $arch's own: launcher.podman runs its image natively"
platform=$(architecture "$arch" oci)
qemu=$(architecture "$arch" qemu)
IFS=/ read -r _ oci_arch _ <<<"$platform"
archive=$(image_archive)
has_platform "$archive" "$oci_arch" ||
	skip "the archive holds no $platform image: configure with -DAFFINITY_IMAGE_BUILDS=/path/to/build-$arch"
if [[ "$arch:$(uname -m)" == i386:x86_64 ]]; then
	echo "note: x86-64 runs $platform programs itself"
else
	need "qemu-$qemu-static" qemu-user-static
	binfmt_for "$qemu" || skip "no binfmt handler for $arch programs could be registered"
fi
mapfile -t engine < <(podman_engine)
mapfile -t run < <(podman_run)

"${engine[@]}" pull -q --platform "$platform" "oci-archive:$archive" >/dev/null
name=$(image_name "$archive")
configured "${engine[@]}" -- "$name" "$oci_arch"
container_cases "${run[@]}" --platform "$platform" -- "$name"
