#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one shell test as the first process of PID, mount and network
# namespaces of its own, with private tmpfs on /run (its TMPDIR is there)
# and /dev/shm, and a budget.  When the script ends, however it ends, the
# kernel ends everything it started and drops its mounts, network
# namespaces, bridges and links.  What the kernel keeps machine-wide is
# undone here, after the namespaces are gone: cgroups and binfmt handlers
# named after the test, a cgroup controller it handed down, the package it
# installed.  The contract is in tests/README.md.
# usage: isolate.sh BUDGET SCRIPT ARG...
set -euo pipefail

# retry, from the harness
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/lib/harness.sh"

# The cgroups named after the test, in every hierarchy, deepest first; an
# engine's monitor may hold one a moment after the namespace is gone.  The
# name ends in a PID: no digit may follow it.
cgroups() {
	awk '$3 ~ /^cgroup2?$/ { print $2 }' /proc/mounts | while read -r root; do
		find "$root" -mindepth 1 -maxdepth 1 -type d \( -name "*$name" -o -name "*${name}[!0-9]*" \) \
			-exec find {} -depth -type d \;
	done
}
# shellcheck disable=SC2317 # called through retry
no_cgroups() {
	local dirs
	dirs=$(cgroups)
	[[ -z "$dirs" ]] || { xargs -d '\n' rmdir 2>/dev/null <<<"$dirs"; [[ -z "$(cgroups)" ]]; }
}

# The handlers named after the test, in a mount of binfmt_misc of our own.
binfmt_gone() {
	# shellcheck disable=SC2016 # expanded by the inner shell
	unshare --mount --propagation private sh -c 'dir=/proc/sys/fs/binfmt_misc
		mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
		for handler in "$dir/$1"-*; do [ ! -e "$handler" ] || echo -1 >"$handler"; done' sh "$name"
}

unified=/sys/fs/cgroup/cgroup.subtree_control
package_status() {
	dpkg-query -W -f '${Status}' affinity 2>/dev/null || true
}

# undo CONTROLLERS PACKAGE: put back what the test named $name changed,
# given the root cgroup's controllers and the package's status before it
undo() {
	local controller
	retry 5 no_cgroups || echo "isolate: cgroups left: $(cgroups | paste -sd' ')" >&2
	binfmt_gone
	if [[ -f "$unified" ]]; then
		for controller in $(comm -13 <(tr ' ' '\n' <<<"$1" | sort) <(tr ' ' '\n' <"$unified" | sort)); do
			echo "-$controller" >"$unified"
		done
	fi
	[[ "$(package_status)" == "$2" ]] || dpkg -r affinity >/dev/null
}

case "$1" in
--inside)
	shift
	mount -t tmpfs -o mode=1777 tmpfs /dev/shm
	# A test run inside another's (the release's own suite) lives in that
	# one's private /run already, which a tmpfs over it would hide.
	if realpath -m -- "$@" | grep "^/run/" >/dev/null; then
		TMPDIR=$(mktemp -d -p /run/tmp)
	else
		mount -t tmpfs -o mode=755 tmpfs /run
		mkdir -m 1777 /run/tmp
		TMPDIR=/run/tmp
	fi
	export TMPDIR
	ip link set lo up 2>/dev/null || true
	exec bash "$@"
	;;
--guard)
	# Outside the runner's process tree: when everything holding the pipe
	# on standard input has gone without the runner saying it undid the
	# test's changes (CTest killed it), undo them.
	name="$2"
	[[ "$(cat)" == undone ]] || undo "$3" "$4"
	exit 0
	;;
esac

budget="$1"
shift
# Named after the runner; inside another test (the release's own suite),
# after that one too, whose cleanup then takes this one's leftovers.
name="${AFFINITY_NAME:-affinity-test}-$$"
export AFFINITY_NAME="$name"
# A limit that only the machine's own network namespace shows, for the
# tests that make many.
AFFINITY_NEIGHBOURS=$(cat /proc/sys/net/ipv4/neigh/default/gc_thresh3 2>/dev/null || echo 1024)
export AFFINITY_NEIGHBOURS

# The kind of isolation this machine gives: root's namespaces, a user
# namespace's, or none (the tests that need it skip).
namespaces=(--pid --fork --kill-child --mount --propagation private --mount-proc --net)
if [[ "$(id -u)" == 0 ]] && unshare "${namespaces[@]}" true 2>/dev/null; then
	export AFFINITY_ISOLATION=root
elif unshare --user --map-root-user "${namespaces[@]}" true 2>/dev/null; then
	export AFFINITY_ISOLATION=user
	namespaces=(--user --map-root-user "${namespaces[@]}")
else
	export AFFINITY_ISOLATION=none
fi
command=(unshare "${namespaces[@]}" bash "$0" --inside "$@")
[[ "$AFFINITY_ISOLATION" != none ]] || command=(bash "$@")

controllers=""
[[ ! -f "$unified" ]] || controllers=$(cat "$unified")
package=$(package_status)
guard=""
if [[ "$AFFINITY_ISOLATION" == root ]]; then
	# CTest kills a test's whole process tree with KILL when its timeout
	# or --stop-time comes first, and no trap runs; the guard, detached
	# from the tree, undoes the changes then.
	exec {guard}> >(setsid -f bash "$0" --guard "$name" "$controllers" "$package" >/dev/null 2>&1)
fi

child=""
# shellcheck disable=SC2317 # the EXIT trap
finish() {
	local status=$?
	set +e
	trap '' INT TERM HUP PIPE
	# KILL, the one signal the namespace's first process cannot refuse, to
	# it first (timeout's grandchild), so that each parent reaps its child
	# and none is left for the machine's init to reap; to timeout itself
	# where it has not started unshare yet.
	if [[ -n "$child" ]]; then
		pkill -KILL -P "$(pgrep -P "$child" | paste -sd,)" 2>/dev/null || kill -KILL "$child" 2>/dev/null
		wait "$child" 2>/dev/null
	fi
	if [[ -n "$guard" ]]; then
		undo "$controllers" "$package"
		echo undone >&"$guard"
	fi
	exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

status=0
timeout -k 5 "$budget" "${command[@]}" &
child=$!
wait "$child" || status=$?
child=""
if ((status == 124 || status == 137)); then
	echo "FAIL: the test ran past its budget of $budget s" >&2
fi
exit "$status"
