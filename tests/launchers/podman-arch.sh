#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's image archive's image for another architecture, ARCH (of
# cmake/architectures.txt), run by podman on this machine with
# launcher.podman's cases: natively where the table says this machine runs
# ARCH's programs, else through qemu's binfmt handler.  CMake runs it as
# launcher.podman-ARCH for every architecture but the build's.
# usage: podman-arch.sh PROGRAM ARCH
# shares: cgroup-root binfmt
# needs: image
# packages: podman runc crun
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
arch="$2"
need_podman "this test runs a container engine" runc
platform=$(architecture "$arch" oci)
qemu=$(architecture "$arch" qemu)
IFS=/ read -r _ oci_arch _ <<<"$platform"
archive=$(image_archive)
has_platform "$archive" "$oci_arch" ||
	skip "the archive holds no $platform image: configure with -DAFFINITY_IMAGE_BUILDS=/path/to/build-$arch"
if architecture_runs "$arch" "$(dpkg --print-architecture)"; then
	echo "note: this machine runs $platform programs itself"
else
	need "qemu-$qemu-static" qemu-user-static
	binfmt_for "$qemu" || skip "no binfmt handler for $arch programs could be registered"
fi
mapfile -t engine < <(podman_engine runc)
mapfile -t run < <(podman_run runc)

name=$(pulled_image "$archive" "$platform" "${engine[@]}")
container_cases "${run[@]}" --platform "$platform" -- "$name"
cases_done
