#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# podman run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by podman import: no
# registry is asked.  Images, containers and state live in the test's own
# directories, and its cgroups under a parent of its own, removed after.
# usage: podman.sh PROGRAM
set -euo pipefail
program="$1"
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"

need_root "running containers with cpusets"
need_opt_in "this test runs a container engine"
need podman podman
need runc runc
tmp=$(mktemp -d)
parent="affinity-test-$$"
# conmon leaves its cgroup a moment after podman returns.
remove_cgroups() {
	local tries
	for ((tries = 0; tries < 50; tries++)); do
		find /sys/fs/cgroup -maxdepth 3 -type d -path "*/$parent*" -depth -exec rmdir {} + 2>/dev/null || true
		[[ -n "$(find /sys/fs/cgroup -maxdepth 2 -type d -name "$parent")" ]] || return 0
		sleep 0.1
	done
	echo "left behind: $(find /sys/fs/cgroup -maxdepth 2 -type d -name "$parent")" >&2
}
trap 'remove_cgroups; restore; rm -rf "$tmp"' EXIT
# runc's state and the image library's blob cache have fixed places.
preserve /run/runc /var/lib/containers
export TMPDIR="$tmp/tmp"
mkdir "$TMPDIR"

# crun refuses this machine's hybrid cgroup layout, runc does not; root
# here lacks CAP_SYS_RESOURCE, so the limits stay at what it has.
engine=(podman --root "$tmp/storage" --runroot "$tmp/run" --tmpdir "$tmp/tmp"
	--storage-driver vfs --cgroup-manager cgroupfs --events-backend none --runtime runc)
run=(run --rm --pull=never --network=none --cgroup-parent="/$parent"
	--ulimit nofile=1024:1024 --ulimit nproc=1024:1024)

mkdir "$tmp/image"
cp "$program" "$tmp/image/affinity"
tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
"${engine[@]}" import "$tmp/image.tar" localhost/affinity-test >/dev/null

# contain OPTION...: the program's output in a container run with OPTIONs
contain() {
	echo "== podman run $*" >&2
	"${engine[@]}" "${run[@]}" "$@" localhost/affinity-test /affinity 2>"$tmp/err" ||
		fail "podman run $*: $(cat "$tmp/err")"
	[[ ! -s "$tmp/err" ]] || fail "standard error: $(cat "$tmp/err")"
}

range="${cpus[0]}"
((${#cpus[@]} < 3)) || range="${cpus[0]}-${cpus[2]}"
[[ "$(expand "$range" | join)" == "$(printf '%s\n' "${cpus[@]:0:3}" | join)" ]] || range="${cpus[0]}"
for list in "${cpus[-1]}" "$range" "${lists[@]:3}"; do
	check "$list" "$(contain --cpuset-cpus="$list")"
done
check "$allowed" "$(contain)"
# A quota limits time, not placement: the mask stays whole.
check "$allowed" "$(contain --cpus=1)"
