#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Charliecloud's ch-run as an unprivileged user (nobody) under taskset, as
# users run it: it needs the kernel to give unprivileged users a user
# namespace.
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_charliecloud "this test unpacks the release's image"
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
succeeds "${as_nobody[@]}" unshare --user true ||
	skip "this kernel gives unprivileged users no user namespace, so ch-run runs as root only"
image=$(ch_image)

for list in $(cpu_lists); do
	check "$list" "$(capture taskset -c "$list" "${as_nobody[@]}" env USER=nobody ch-run --no-passwd "$image" -- /affinity)"
done
