#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The runner ends a test that runs past its budget, or that it is told to
# stop (TERM: a background job of a script ignores INT) at any moment, the
# first milliseconds included; when CTest kills its whole process tree
# at once (its timeout), or the runner alone is killed, its guard cleans
# up.  Nothing is left of what the test made, nor any process that has
# the test's name in its environment: its processes and namespaces, with the mounts, bridge and
# network namespace in them, the cgroup and the binfmt handler named after
# it.  The test (tests/selftests/fixtures/stubborn.sh) ignores every signal it can
# and never ends by itself.  Each case must be over within the CTest
# timeout the runner exists to beat, however slow the machine.
# shares: binfmt
# labels: shell
# packages: iproute2
set -euo pipefail
tests="$(dirname "$0")/.."
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"
need_root "making namespaces, cgroups and binfmt handlers"
need ip iproute2
binfmt=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || skip "no binfmt_misc to register a handler in"

# kill_tree PID: KILL to PID and every process below it, as CTest ends a
# test at its timeout: each is stopped first, so that none runs a trap
kill_tree() {
	local child
	kill -STOP "$1" 2>/dev/null || true
	for child in $(pgrep -P "$1"); do kill_tree "$child"; done
	kill -KILL "$1" 2>/dev/null || true
}

# gone NAMESPACE: no process is in it any more
gone() {
	local link
	for link in /proc/[0-9]*/ns/*; do
		[[ "$(readlink "$link" 2>/dev/null)" != "$1" ]] || return 1
	done
}

# runs MARK: the processes whose command line ends in MARK, the test's
# last argument, as the runner passes it on: not those that read MARK.out
runs() {
	pgrep -af -- "$1\$"
}
# none_runs MARK: runs finds none
none_runs() {
	! runs "$1" >/dev/null
}

# none_named RUNNER: no process has the name of the test that the runner
# RUNNER (a PID) ran in its environment, as every process of the runner's
# own has; it prints those it finds
none_named() {
	local environ found=""
	for environ in /proc/[0-9]*/environ; do
		grep -qzx -- "AFFINITY_NAME=$AFFINITY_NAME-$1" "$environ" 2>/dev/null || continue
		environ=${environ%/environ}
		found+=" ${environ#/proc/}: $(tr '\0' ' ' <"$environ/cmdline")"
	done
	[[ -z "$found" ]] || { echo "$found"; return 1; }
}

# The runner's budget for the test, and the timeout CTest would give it.
budget=3
timeout=$((budget + 10))

# start OUT: the runner, on the stubborn test, its output in OUT.out and
# OUT on the test's command line, to find what of it runs; its PID in $runner
start() {
	bash "$tests/lib/isolate.sh" "$budget" "$tests/selftests/fixtures/stubborn.sh" "$1" >"$1.out" 2>&1 &
	runner=$!
}

# ended HOW WANT: the runner, stopped as HOW says, exits WANT and leaves
# nothing of the test
ended() {
	local how="$1" want="$2" begun=$SECONDS status=0 mark out namespace took
	local made _ pid mnt net bridge cgroup handler
	# A file of its own: the shell truncates it only once the job has started.
	mark="$tmp/$how"
	out="$mark.out"
	start "$mark"
	retry "$timeout" grep -q '^# made: ' "$out" || fail "the test did not start: $(cat "$out")"
	[[ "$how" != stop ]] || kill -TERM "$runner"
	[[ "$how" != killed ]] || kill_tree "$runner"
	[[ "$how" != alone ]] || kill -KILL "$runner"
	wait "$runner" || status=$?
	cat "$out" >&2
	((status == want)) || fail "the runner exited $status, not $want"
	[[ "$how" != budget ]] || grep -q "ran past its budget of $budget s" "$out" ||
		fail "the runner did not say the test ran past its budget"
	# Not from a process substitution, whose grep may outlive the read.
	made=$(grep '^# made: ' "$out") || fail "the test said nothing of what it made"
	read -r _ _ pid mnt net bridge cgroup handler <<<"$made"
	# The guard works on after a killed runner.
	retry "$timeout" test ! -e "$cgroup" || fail "the cgroup $cgroup is left"
	retry "$timeout" test ! -e "$handler" || fail "the binfmt handler $handler is left"
	retry "$timeout" none_runs "$mark" || fail "a process of the test runs on: $(runs "$mark")"
	retry "$timeout" none_named "$runner" >/dev/null || fail "a process of the runner's runs on:$(none_named "$runner")"
	# Only once the guard is gone too: the kernel gives a freed namespace's
	# number to the next one made, and the guard makes one to reach binfmt_misc.
	for namespace in "$pid" "$mnt" "$net" "$bridge"; do
		gone "$namespace" || fail "$namespace is still in use"
	done
	took=$((SECONDS - begun))
	((took <= timeout)) || fail "cleaning up took until $took s, past the CTest timeout of $timeout s"
}
# Each case: how the test is stopped, and the runner's exit status then.
while read -r how want; do
	each_case "$how: ended, exit status $want, and cleaned up; its namespaces, cgroup and handler are gone" ended "$how" "$want"
done <<-CASES
	budget 124
	stop 143
	killed 137
	alone 137
CASES

# TERM in the first milliseconds, before the namespace's first process
# exists or while it sets up: the runner ends it all the same, nothing of
# the test runs on, and its cgroup (named after the runner) never stays.
early() {
	local delay mark status root
	for delay in 0 0 0.001 0.002 0.005 0.01 0.02 0.03 0.05 0.1; do
		mark="$tmp/early-$delay-$RANDOM"
		start "$mark"
		sleep "$delay"
		kill -TERM "$runner"
		status=0
		wait "$runner" || status=$?
		((status == 143)) || fail "stopped after $delay s, the runner exited $status: $(cat "$mark.out")"
		retry "$timeout" none_runs "$mark" || fail "stopped after $delay s, the test runs on: $(runs "$mark")"
		retry "$timeout" none_named "$runner" >/dev/null || fail "stopped after $delay s, a process of the runner's runs on:$(none_named "$runner")"
		for root in /sys/fs/cgroup/pids /sys/fs/cgroup; do
			retry "$timeout" test ! -e "$root/$AFFINITY_NAME-$runner" || fail "the cgroup $root/$AFFINITY_NAME-$runner is left"
		done
	done
}
each_case "stopped at once and within 100 ms, ten times: nothing of the test runs on" early
cases_done
