#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# incus: a system container from an image made here (the static program
# and a static init that waits, never an image from a remote), each run
# `incus exec C -- /affinity`: limits.cpu=1,3 gives CPUs 1 and 3,
# limits.cpu=2 two CPUs, those its cgroup's cpuset holds, and a change
# made on the running container shows at the next run.  The daemon, its
# storage and its containers are the test's own.
# As LXC, incus makes its cgroups below PID 1's: the test keeps the
# guest's PIDs (AFFINITY_GUEST).
# shares: cgroup-root systemd
# guest: debian13
# packages: incus busybox-static
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
launcher_setup "$1"
need_root "starting incus's daemon"
need_static "$program"
need_opt_in "this test starts incus's daemon and a container"
need incus incus
# Debian keeps the daemon and its helpers off PATH.
daemon=/usr/libexec/incus
[[ -x "$daemon/incusd" ]] || skip "no incusd in $daemon (apt-get install incus)"
need busybox busybox-static
((${#cpus[@]} >= 4)) || skip "limits.cpu=1,3 needs CPUs 0 to 3; this test may use $allowed"
[[ "$allowed" == "$(cat /sys/devices/system/cpu/online)" ]] ||
	skip "incus gives a container the machine's CPUs, and this test may use $allowed alone"
for path in /var/lib/incus /var/log/incus /var/cache/incus; do private "$path"; done

# incus_does COMMAND...: `incus COMMAND...`, which must exit 0; what it
# says of its progress, on standard error too, goes to the test's log
incus_does() {
	run_to "$tmp/incus.out" - timeout -k 5 120 incus "$@" || fail "incus $* failed: $(cat "$tmp/incus.out")"
	sed 's/^/  /' "$tmp/incus.out"
}

PATH="$daemon:$PATH" incusd --group root >"$tmp/incusd.log" 2>&1 &
timeout -k 5 120 incus admin waitready --timeout 110 || fail "incusd did not start: $(tail -n 20 "$tmp/incusd.log")"
cat >"$tmp/preseed.yaml" <<-'PRESEED'
	storage_pools:
	- name: default
	  driver: dir
	profiles:
	- name: default
	  devices:
	    root:
	      path: /
	      pool: default
	      type: disk
PRESEED
timeout -k 5 60 incus admin init --preseed <"$tmp/preseed.yaml" || fail "incus admin init did not take the preseed"
echo "== incus $(capture incus version | sed -n 's/^Server version: //p')"

# The image: the program, and busybox as an init that only waits.
image="$tmp/image"
mkdir -p "$image/rootfs/bin" "$image/rootfs/sbin" "$image/rootfs/dev" "$image/rootfs/proc" "$image/rootfs/sys"
cp "$program" "$image/rootfs/affinity"
cp "$(command -v busybox)" "$image/rootfs/bin/busybox"
printf '#!/bin/busybox sh\nexec /bin/busybox sleep infinity\n' >"$image/rootfs/sbin/init"
chmod 755 "$image/rootfs/sbin/init"
printf 'architecture: %s\ncreation_date: %s\nproperties:\n  description: affinity\n' \
	"$(uname -m)" "$(date +%s)" >"$image/metadata.yaml"
tar -C "$image" -czf "$tmp/image.tar.gz" metadata.yaml rootfs
incus_does image import "$tmp/image.tar.gz" --alias affinity

# Named after the test, and so are its cgroups, which the runner removes.
container="$AFFINITY_NAME"
incus_does init affinity "$container" -c limits.cpu=1,3
incus_does start "$container"

# runs: the program in the container, as incus exec runs it
runs() {
	capture timeout -k 5 60 incus exec "$container" -- /affinity
}
# in_cgroup: the CPUs the container's cgroup gives it
in_cgroup() {
	local pid path
	pid=$(capture incus info "$container" | sed -n 's/^PID: //p')
	path=$(sed -n 's/^0:://p' "/proc/$pid/cgroup")
	cat "/sys/fs/cgroup$path/cpuset.cpus.effective"
}

# pinned: limits.cpu=1,3 gives CPUs 1 and 3
pinned() {
	check 1,3 "$(runs)"
}
# holds_two: the container's cgroup holds two CPUs, read anew each time
# shellcheck disable=SC2317 # called through retry
holds_two() {
	(($(cpus_in "$(in_cgroup)" | wc -l) == 2))
}
# counted: limits.cpu=2, set on the running container, gives two CPUs,
# those of its cgroup
counted() {
	local given
	incus_does config set "$container" limits.cpu=2
	retry 30 holds_two || fail "the cgroup holds CPUs $(in_cgroup), not two"
	given=$(cpus_in "$(in_cgroup)" | as_list)
	check "$given" "$(runs)"
	echo "  limits.cpu=2: CPUs $given, as the container's cgroup says"
}
each_case "limits.cpu=1,3" pinned
each_case "limits.cpu=2, set on the running container" counted
document_samples "$tmp"
cases_done
