#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's image archive's ARM64 image, run by podman on this machine
# through qemu's binfmt handler, with the cases of podman.sh.
# shares: cgroup-root binfmt
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
podman_test "this test runs a container engine"
[[ "$(build_arch "$(dirname "$program")")" != arm64 ]] || skip "this build is ARM64's own: launcher.podman runs its image natively"
archive=$(image_archive)
has_platform "$archive" arm64 ||
	skip "the archive holds no linux/arm64 image: configure with -DAFFINITY_IMAGE_BUILDS=/path/to/build-arm64"
need qemu-aarch64-static qemu-user-static
binfmt_aarch64 || skip "no binfmt handler for ARM64 programs could be registered"
mapfile -t engine < <(podman_engine)
mapfile -t run < <(podman_run)

"${engine[@]}" pull -q --platform linux/arm64 "oci-archive:$archive" >/dev/null
name=$(image_name "$archive")
configured "${engine[@]}" -- "$name" arm64
container_cases "${run[@]}" --platform linux/arm64 -- "$name"
