#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Charliecloud's ch-run, which sites run containers with inside jobs, as
# root under taskset, from the release's image unpacked into a directory.
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_charliecloud "this test unpacks the release's image"
image=$(ch_image)

for list in $(cpu_lists); do
	check "$list" "$(capture taskset -c "$list" env USER=root ch-run --no-passwd "$image" -- /affinity)"
done
