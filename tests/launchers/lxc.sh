#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# LXC: a system container that holds the static program alone, as its
# init, with no template and no network, its cpuset set to one CPU, a
# range and a list with holes, or not set; and a cpuset with taskset run
# inside it, the one container that holds taskset too.  The key is
# lxc.cgroup2.cpuset.cpus where cpuset is a cgroup v2 controller, else
# lxc.cgroup.cpuset.cpus (v1).  Containers and their cgroups are the
# test's own.
# In the systemd guest too, with cgroup v2 alone.  LXC, as root, makes its
# cgroups below PID 1's: the test keeps the guest's PIDs, so that PID 1 is
# systemd, not the runner's first process (AFFINITY_GUEST).
# shares: cgroup-root systemd
# guest: systemd
# packages: lxc
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"
need_root "starting system containers"
need_static "$program"
need_opt_in "this test starts containers"
need lxc-start lxc
need taskset util-linux
private /run/lxc

# Below PID 1's cgroup, a PID namespace's first process's, with processes
# in it, no controller can be handed down.
base=$(sed -n 's/^0:://p' /proc/1/cgroup)
[[ "${base%/init.scope}" == / || "${base%/init.scope}" == "" || ! -f "/sys/fs/cgroup$base/cgroup.procs" ]] ||
	skip "LXC makes its cgroups below PID 1's, $base, which holds processes: run it from the machine's PID namespace"
key=lxc.cgroup.cpuset.cpus
[[ "$(stat -fc %T /sys/fs/cgroup)" != cgroup2fs ]] || key=lxc.cgroup2.cpuset.cpus
# LXC's default profile needs AppArmor's parser where AppArmor is on.
apparmor=""
! unconfined || apparmor="lxc.apparmor.profile = unconfined"

# configured DIR NAME SET INIT...: DIR/config, of the container NAME with
# its root in DIR/rootfs, its cpuset SET ("": none) and INIT... as its init
configured() {
	local dir="$1" name="$2" set="$3"
	shift 3
	{
		echo "lxc.uts.name = $name"
		echo "lxc.rootfs.path = dir:$dir/rootfs"
		echo "lxc.net.0.type = empty"
		echo "lxc.init.cmd = $*"
		echo "lxc.tty.max = 0"
		echo "lxc.pty.max = 0"
		echo "lxc.console.path = none"
		# Under the test's own cgroup, which the runner removes, monitor too.
		echo "lxc.cgroup.dir.container = $AFFINITY_NAME/lxc-$name"
		echo "lxc.cgroup.dir.monitor = $AFFINITY_NAME/lxc-monitor-$name"
		echo "lxc.cgroup.dir.monitor.pivot = $AFFINITY_NAME/lxc-pivot"
		[[ -z "$set" ]] || echo "$key = $set"
		[[ -z "$apparmor" ]] || echo "$apparmor"
	} >"$dir/config"
}

# container NAME SET INIT...: the container NAME with its cpuset SET
# ("": none) and INIT... as its init; prints its init's output
container() {
	local name="$1" set="$2" dir="$tmp/lxc/$1" out
	shift 2
	mkdir -p "$dir/rootfs/dev"
	cp "$program" "$dir/rootfs/affinity"
	configured "$dir" "$name" "$set" "$@"
	echo "== lxc-start -F, ${set:+$key = $set}${set:+, }init $*" >&2
	out=$(capture timeout -k 5 30 lxc-start -n "$name" -P "$tmp/lxc" -F -l WARN -o "$tmp/lxc/$name.log")
	printf '%s\n' "$out" | tee /dev/stderr
}

range=$(a_range 3)
holes=$(with_holes)
# shows LIST NAME SET INIT...: the container's init shows exactly LIST
shows() {
	local list="$1"
	shift
	check "$list" "$(container "$@")"
}
k=0
for list in "${cpus[-1]}" ${range:+"$range"} ${holes:+"$holes"}; do
	k=$((k + 1))
	each_case "$key = $list" shows "$list" "cpuset-$k" "$list" /affinity
done
[[ -n "$range" ]] || each_case "$key as a range" skip "a range needs three CPUs in a row; this test may use $allowed"
[[ -n "$holes" ]] || each_case "$key with holes" skip "a list with holes needs three CPUs; this test may use $allowed"
each_case "no cpuset" shows "$allowed" unset "" /affinity

# taskset's command and libraries, at their paths in the container.
inside="$tmp/lxc/taskset/rootfs"
# shellcheck disable=SC2046 # a path a word
copy_at_paths "$inside" "$(command -v taskset)" $(libraries_of "$(command -v taskset)")
each_case "taskset -c ${cpus[-1]} inside" shows "${cpus[-1]}" taskset "$allowed" "$(command -v taskset)" -c "${cpus[-1]}" /affinity
# The document's sample, in /srv/lxc, with the configuration it shows.
private /srv
mkdir -p /srv/lxc/c
cp "$program" /srv/lxc/affinity
configured /srv/lxc/c c 1-3 /affinity
document_samples /srv/lxc
cases_done
