#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Charliecloud's ch-run, which sites run containers with inside jobs, as
# root under taskset, from the release's image unpacked into a directory.
# needs: image
# packages: charliecloud-runtime
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_charliecloud "this test unpacks the release's image"
image=$(ch_image)

# bound LIST: ch-run under taskset -c LIST shows exactly LIST
bound() {
	check "$1" "$(capture taskset -c "$1" env USER=root ch-run --no-passwd "$image" -- /affinity)"
}
each_cpu_list bound
# The document's sample, from the release's archive.
archive=$(image_archive)
mkdir "$tmp/samples"
ln -s "${archive%-oci.tar}-docker.tar" "$tmp/samples/"
export USER=root
document_samples "$tmp/samples"
cases_done
