#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the build's OCI image archive (its image target) once, for the
# tests that run it (CTest's fixture "image"), so that none of them writes
# it while another reads it.  The image library's blob cache has a fixed
# place, which is the test's own.
# usage: image-archive.sh PROGRAM
# packages: buildah skopeo
# timeout: 120
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$1"
need_root "buildah, which writes the image"
need_static "$program"
need buildah buildah
need skopeo skopeo
private /var/lib/containers
build=$(dirname "$program")
archive="$build/affinity-$(build_version "$build")-oci.tar"
made() {
	cmake --build "$build" --target image >&2 || fail "the image target failed"
	[[ -s "$archive" ]] || fail "the image target made no $archive"
}
each_case "$archive" made
cases_done
