#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one shell test as the first process of PID, mount and network
# namespaces of its own, with private tmpfs on /run (its TMPDIR is there)
# and /dev/shm, and a budget.  When the script ends, however it ends, the
# kernel ends everything it started and drops its mounts, network
# namespaces, bridges and links.  What the kernel keeps machine-wide is
# undone here, after the namespaces are gone: cgroups and binfmt handlers
# named after the test, and what AFFINITY_SHARES says the test may change
# (the root cgroup's controllers, the installed package; systemd, whose bus
# it keeps).  The contract is
# in tests/README.md.
# usage: isolate.sh BUDGET SCRIPT ARG...
set -euo pipefail

# retry, from the harness
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/harness.sh"

# cgroups NAME: the cgroups named after the test, in every hierarchy, at
# its top, in its system.slice (where Slurm's cgroup v2 plugin puts a
# scope a node when it has no systemd to ask) or in the runner's own
# cgroup (where what makes cgroups beside its own puts them: a job's
# cgroup, a sandbox's), deepest first.  The name ends in a PID: no digit
# may follow it.
cgroups() {
	local own path dirs
	own=$(cut -d: -f3 /proc/self/cgroup | grep -vx / | sort -u)
	awk '$3 ~ /^cgroup2?$/ { print $2 }' /proc/mounts | while read -r root; do
		dirs=("$root" "$root/system.slice")
		for path in $own; do dirs+=("$root$path"); done
		find "${dirs[@]}" -mindepth 1 -maxdepth 1 -type d \
			\( -name "*$1" -o -name "*${1}[!0-9]*" \) -exec find {} -depth -type d \; 2>/dev/null
	done
}
# no_cgroups NAME: remove them; an engine's monitor may hold one a moment
# after the namespace is gone.  A process still in one (a test that kept
# the guest's PIDs, whose processes no PID namespace ends) is the test's,
# and is killed.
# shellcheck disable=SC2317 # called through retry
no_cgroups() {
	local dirs dir
	dirs=$(cgroups "$1")
	[[ -n "$dirs" ]] || return 0
	while read -r dir; do
		[[ ! -f "$dir/cgroup.kill" ]] || echo 1 >"$dir/cgroup.kill" 2>/dev/null || true
	done <<<"$dirs"
	xargs -d '\n' rmdir 2>/dev/null <<<"$dirs" || true
	[[ -z "$(cgroups "$1")" ]]
}

# binfmt_gone NAME: the handlers named after the test go, in a mount of
# binfmt_misc of our own
binfmt_gone() {
	# shellcheck disable=SC2016 # expanded by the inner shell
	unshare --mount --propagation private sh -c 'dir=/proc/sys/fs/binfmt_misc
		mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
		for handler in "$dir/$1"-*; do [ ! -e "$handler" ] || echo -1 >"$handler"; done' sh "$1"
}

unified=/sys/fs/cgroup/cgroup.subtree_control
# shared SHARES: what the test may change of what the machine shares, as it
# stands now, a word each: the root cgroup's controllers, the package's status
shared() {
	local controllers="" package="" slice=kept
	if [[ " $1 " == *" cgroup-root "* && -f "$unified" ]]; then
		controllers=$(tr ' ' ',' <"$unified")
		[[ -d "${unified%/*}/system.slice" ]] || slice=made
	fi
	if [[ " $1 " == *" package "* ]]; then
		package=$(dpkg-query -W -f '${Status}' affinity 2>/dev/null | tr ' ' ',' || true)
	fi
	echo "controllers=$controllers package=$package slice=$slice"
}

# undo NAME SHARES BEFORE: put back what the test named NAME changed:
# every cgroup and binfmt handler named after it, and of what it shares,
# what differs from BEFORE (shared's words); prints the cgroups it could
# not remove
undo() {
	local name="$1" shares="$2" controllers package slice controller
	read -r controllers package slice <<<"$3"
	retry 5 no_cgroups "$name" || echo "cgroups left: $(cgroups "$name" | paste -sd' ')"
	binfmt_gone "$name"
	if [[ " $shares " == *" cgroup-root "* && -f "$unified" ]]; then
		# A system.slice the test made, where the machine has no systemd.
		[[ "$slice" != slice=made || ! -d "${unified%/*}/system.slice" ]] ||
			rmdir "${unified%/*}/system.slice" 2>/dev/null || echo "cgroup left: ${unified%/*}/system.slice"
		for controller in $(comm -13 <(tr ',' '\n' <<<"${controllers#controllers=}" | sort) \
			<(tr ' ' '\n' <"$unified" | sort)); do
			echo "-$controller" >"$unified"
		done
	fi
	if [[ " $shares " == *" package "* && "$package" != package=install,ok,installed ]] &&
		dpkg -s affinity >/dev/null 2>&1; then
		dpkg -r affinity >/dev/null
	fi
}

# lead STATE SCRIPT ARG...: the test, as a child of this process, which
# ends when it does.  A skip or a failure anywhere in it, a subshell or a
# background job included, records its outcome in STATE/outcome (the
# harness's skip and fail) and sends USR1 here: this process then ends at
# once and, as the first of the test's PID namespace, ends every process
# the test started.  The recorded outcome is the test's, whatever the
# script's own exit status.
lead() {
	local state="$1" test status=0
	shift
	export AFFINITY_OUTCOME="$state/outcome" AFFINITY_LEADER="$BASHPID"
	# A test run by a case of another's table is a test of its own.
	unset AFFINITY_CASE_OUTCOME AFFINITY_CASE_LEADER
	# The test may have ended already: errexit would end the trap here.
	trap 'kill -KILL "$test" 2>/dev/null || true; outcome_status "$state" 1' USR1
	bash "$@" <&0 &
	test=$!
	wait "$test" || status=$?
	outcome_status "$state" "$status"
}

# outcome_status STATE STATUS: exits with the recorded outcome's status,
# else STATUS
outcome_status() {
	local code=$2 line
	# A skip before the test's first case, as TAP has it.
	[[ ! -s "$1/outcome.tap" ]] || cat "$1/outcome.tap"
	if [[ -s "$1/outcome" ]]; then
		line=$(<"$1/outcome")
		code=${line%% *}
	fi
	exit "$code"
}

case "$1" in
--inside)
	# --inside STATE NESTED SCRIPT ARG...: the namespace's first process.
	# It tells the runner its PID on the machine, from the machine's /proc
	# before its own hides it, then looks for the runner's word that it is
	# stopping: the runner writes that before it reads the PID, so one of
	# the two always sees the other.
	state="$2" nested="$3"
	shift 3
	# The test's standard error, which unshare's own is not.
	exec 2>&3 3>&-
	read -r first _ </proc/self/stat
	echo "$first" >"$state/first.new"
	mv "$state/first.new" "$state/first"
	[[ ! -e "$state/stopping" ]] || exit 130
	mount -t proc -o nosuid,noexec,nodev proc /proc
	mount -t tmpfs -o mode=1777 tmpfs /dev/shm
	# A test run inside another's (the release's own suite) lives in that
	# one's private /run already, which a tmpfs over it would hide.
	if [[ "$nested" == nested ]]; then
		TMPDIR=$(mktemp -d -p /run/tmp)
	else
		# A test that shares the machine's systemd keeps the system bus,
		# so that what asks systemd for a cgroup (Slurm's cgroup v2
		# plugin) reaches it.
		bus=""
		if [[ " ${AFFINITY_SHARES:-} " == *" systemd "* && -S /run/dbus/system_bus_socket ]]; then
			bus=/dev/shm/.bus
			mkdir "$bus"
			mount --bind /run/dbus "$bus"
		fi
		mount -t tmpfs -o mode=755 tmpfs /run
		mkdir -m 1777 /run/tmp
		if [[ -n "$bus" ]]; then
			mkdir /run/dbus
			mount --move "$bus" /run/dbus
			rmdir "$bus"
		fi
		TMPDIR=/run/tmp
	fi
	export TMPDIR
	ip link set lo up 2>/dev/null || true
	lead "$state" "$@"
	;;
--lead)
	# --lead STATE SCRIPT ARG...: the same, where there are no namespaces.
	lead "$2" "${@:3}"
	;;
--guard)
	# --guard NAME SHARES BEFORE: outside the runner's process tree; when
	# everything holding the pipe on standard input has gone without the
	# runner saying it undid the test's changes (CTest killed it), undo them.
	[[ "$(cat)" == undone ]] || undo "$2" "$3" "$4"
	exit 0
	;;
esac

budget="$1"
shift
# When the runner ends the test: what boots a guest bounds it by this.
AFFINITY_DEADLINE=$(($(date +%s) + budget))
export AFFINITY_DEADLINE
# A runner inside another test (the release's own suite) finds that one's
# name set: the one marker of a nested run.  Its name then starts with the
# outer one, whose cleanup takes this one's leftovers.
nested=no
[[ -z "${AFFINITY_NAME:-}" ]] || nested=nested
name="${AFFINITY_NAME:-affinity-test}-$$"
export AFFINITY_NAME="$name"
shares="${AFFINITY_SHARES:-}"
# A limit that only the machine's own network namespace shows, for the
# tests that make many.
AFFINITY_NEIGHBOURS=$(cat /proc/sys/net/ipv4/neigh/default/gc_thresh3 2>/dev/null || echo 1024)
export AFFINITY_NEIGHBOURS

# The kind of isolation this machine gives: root's namespaces, a user
# namespace's, or none (the tests that need it skip).
namespaces=(--pid --fork --kill-child --mount --propagation private --net)
# In a throwaway guest (tests/guests/guests.sh: AFFINITY_GUEST=1), which ends
# everything when it powers off, the test keeps the machine's PIDs, so that
# what it tells systemd of a PID (Slurm's cgroup v2 plugin does) is true.
[[ "${AFFINITY_GUEST:-}" != 1 ]] || namespaces=("${namespaces[@]:1}")
# Root of a user namespace (the release's own suite inside a user's test)
# maps only part of the IDs: it is not the machine's root.
read -r inside outside count </proc/self/uid_map
if [[ "$(id -u)" == 0 && "$inside $outside $count" == "0 0 4294967295" ]] &&
	unshare "${namespaces[@]}" true 2>/dev/null; then
	export AFFINITY_ISOLATION=root
elif unshare --user --map-root-user "${namespaces[@]}" true 2>/dev/null; then
	export AFFINITY_ISOLATION=user
	namespaces=(--user --map-root-user "${namespaces[@]}")
else
	export AFFINITY_ISOLATION=none
fi
state=$(mktemp -d)
# The namespaces end with the runner, were it killed alone.
command=(setpriv --pdeathsig KILL unshare "${namespaces[@]}" bash "$0" --inside "$state" "$nested" "$@")
[[ "$AFFINITY_ISOLATION" != none ]] || command=(bash "$0" --lead "$state" "$@")

# What a test shares is one test's at a time, across suites that run at
# once too (CTest's RESOURCE_LOCK holds within one run of it): a lock a
# share, taken in one order, held until the guard has put it back.
if [[ "$AFFINITY_ISOLATION" == root && -w /run/lock ]]; then
	for share in $(tr ' ' '\n' <<<"$shares" | sort -u); do
		exec {lock}>"/run/lock/affinity-$share"
		flock "$lock"
	done
fi
before=$(shared "$shares")
guard=""
if [[ "$AFFINITY_ISOLATION" == root ]]; then
	# CTest kills a test's whole process tree with KILL when its timeout
	# or --stop-time comes first, and no trap runs; the guard, detached
	# from the tree, undoes the changes then.
	exec {guard}> >(setsid -f bash "$0" --guard "$name" "$shares" "$before" >/dev/null 2>&1)
fi

running="" child="" outcome=""
# stop: end the test's namespace, from its first process down, so that each
# parent reaps its child; before that process exists, it ends itself.  A
# signal may come between the fork and child=$!, so it waits for every
# child of the runner's, not one it may not know yet.
# shellcheck disable=SC2317 # the EXIT trap's
stop() {
	: >"$state/stopping"
	if [[ -s "$state/first" ]]; then
		kill -KILL "$(cat "$state/first")" 2>/dev/null
	elif [[ "$AFFINITY_ISOLATION" == none && -n "$child" ]]; then
		kill -KILL "$child" 2>/dev/null
	fi
	wait 2>/dev/null
}
# shellcheck disable=SC2317 # the EXIT trap
finish() {
	local status=$? left=""
	set +e
	trap '' INT TERM HUP PIPE
	[[ -z "$running" ]] || stop
	if [[ -n "$guard" ]]; then
		left=$(undo "$name" "$shares" "$before" | paste -sd ';')
		echo undone >&"$guard"
	fi
	# What stays on the machine fails a test that had not failed.
	if [[ -n "$left" ]] && ((status == 0 || status == 77)); then
		status=1 outcome="FAIL: $left"
	elif [[ -n "$left" ]]; then
		echo "isolate: $left" >&2
	fi
	[[ -z "$outcome" ]] || echo "isolate: outcome: $outcome" >&2
	rm -rf "$state"
	exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The test ends at its budget: timeout's KILL ends unshare, which ignores
# TERM while it waits, and with it the namespace (--kill-child).
# timeout itself ends with the runner, however the runner ends.
bounded=(setpriv --pdeathsig KILL timeout --signal=KILL "$budget")
# unshare's own words go to a file: ended with its namespace, it complains
# of the signal that ended it.
running=1 begun=$SECONDS
if [[ "$AFFINITY_ISOLATION" == none ]]; then
	"${bounded[@]}" "${command[@]}" &
elif [[ "${AFFINITY_GUEST:-}" == 1 ]]; then
	"${bounded[@]}" "${command[@]}" 3>&2 2>"$state/unshare" &
else
	# Standard output is TAP: "# " before each line that is none.  The
	# filter is of the test's job, and ends with the last process that
	# writes to it, which the PID namespace ends.
	"${bounded[@]}" "${command[@]}" 3>&2 2>"$state/unshare" | sed -u -E '/^((not )?ok [0-9]|1[.][.][0-9]|# )/!s/^/# /' &
fi
child=$!
status=0
# A wait for that job alone (bash 5.2's wait -n may miss its end), and
# not a word of bash's on how it ended: the runner says so.
wait "$child" 2>/dev/null || status=$?
if ((status == 137 && SECONDS - begun >= budget)); then
	echo "FAIL: the test ran past its budget of $budget s" >&2
	exit 124
fi
running="" child=""
# unshare itself failed: the namespaces were never made.
if [[ ! -e "$state/first" && "$AFFINITY_ISOLATION" != none ]]; then
	cat "$state/unshare" >&2
fi
# The outcome the test recorded is its result, and its closing line
# (finish) says so, for tests/tools/skipped.sh to read.
if [[ -s "$state/outcome" ]]; then
	line=$(<"$state/outcome")
	status=${line%% *} outcome=${line#* }
fi
exit "$status"
