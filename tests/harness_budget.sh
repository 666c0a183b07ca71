#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A test that outlives its budget ends itself and leaves nothing behind:
# Slurm's test runs with a budget of a few seconds against a stand-in sinfo
# that never answers and ignores TERM, so its cluster never comes up while
# its daemons and nodes run.  Afterwards the machine holds the processes,
# namespaces, mounts, cgroups and temporary files it held before.
# usage: harness_budget.sh TESTS_DIR PROGRAM
set -euo pipefail
tests="$1"
# shellcheck source=tests/lib.sh
. "$tests/lib.sh"
setup "$2"
need_runnable "$program"

need_root "running Slurm's daemons and making namespaces"
need_opt_in "this test starts Slurm's daemons"
need slurmctld slurm-wlm
need munged munge
need lsns util-linux
[[ -n "$track_group" ]] || skip "no cgroup hierarchy to tell this script's own processes from the test's"
mkdir "$tmp/standin"
printf '#!/bin/sh\ntrap "" TERM\nexec sleep 1000\n' >"$tmp/standin/sinfo"
chmod +x "$tmp/standin/sinfo"

# The processes on the machine, one a line.
pids() {
	find /proc -maxdepth 1 -regex '/proc/[0-9]+' -printf '%f\n' | sort
}

# What else the machine holds that a test may leave.
holds() {
	echo "== namespaces"
	lsns -n -o NS,TYPE | sort
	echo "== mounts"
	sort /proc/mounts
	echo "== cgroups"
	find /sys/fs/cgroup -type d | grep -v "affinity-track-$$" | sort
	echo "== temporary files"
	ls -A /tmp
}

budget=6
pids >"$tmp/pids-before"
holds >"$tmp/before"
start=$SECONDS
status=0
AFFINITY_TEST_BUDGET=$budget PATH="$tmp/standin:$PATH" \
	bash "$tests/launchers/slurm.sh" "$program" >"$tmp/out" 2>&1 || status=$?
took=$((SECONDS - start))
holds >"$tmp/after"
pids >"$tmp/pids-after"
tail -n 5 "$tmp/out"

((status != 0 && status != 77)) || fail "the test ended with status $status, not as failed"
grep -q "ran past its budget of $budget s" "$tmp/out" || fail "the test did not say it ran past its budget"
((took <= budget + 15)) || fail "the test took $took s on a budget of $budget s"
diff "$tmp/before" "$tmp/after" || fail "the test left the machine changed"
# A process new since then is a trace, unless it is this script's own, a
# kernel thread (a child of kthreadd, PID 2) or one that has ended and
# waits for init to reap it.
comm -13 "$tmp/pids-before" "$tmp/pids-after" | grep -vxFf "$track_group/cgroup.procs" >"$tmp/new" || true
while read -r pid; do
	read -r parent state < <(awk '/^PPid:/ { p = $2 } /^State:/ { s = $2 } END { print p, s }' \
		"/proc/$pid/status" 2>/dev/null) || continue
	[[ -z "$parent" || "$parent" == 2 || "$state" == Z ]] ||
		fail "the test left process $pid: $(head -n 7 "/proc/$pid/status" 2>/dev/null | paste -sd' ')"
done <"$tmp/new"
echo "ok: ended after $took s on a budget of $budget s, status $status, and left nothing"
