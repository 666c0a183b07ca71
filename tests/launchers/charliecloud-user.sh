#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Charliecloud's ch-run as an unprivileged user (nobody) under taskset, as
# users run it: it needs the kernel to give unprivileged users a user
# namespace.
# needs: image
# packages: charliecloud-runtime
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_charliecloud "this test unpacks the release's image"
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
succeeds "${as_nobody[@]}" unshare --user true ||
	skip "this kernel gives unprivileged users no user namespace, so ch-run runs as root only"
image=$(ch_image)

# bound LIST: ch-run under taskset -c LIST shows exactly LIST
bound() {
	check "$1" "$(capture taskset -c "$1" "${as_nobody[@]}" env USER=nobody ch-run --no-passwd "$image" -- /affinity)"
}
each_cpu_list bound
cases_done
