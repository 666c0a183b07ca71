#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The runner ends a test that runs past its budget, or that it is told to
# stop (TERM: a background job of a script ignores INT), and when CTest
# kills its whole process tree at once (its timeout), its guard cleans up:
# nothing is left of nothing the test made: its processes and namespaces,
# with the mounts, bridge and network namespace in them, the cgroup and the
# binfmt handler named after it.  The test (tests/fixtures/stubborn.sh)
# ignores every signal it can and never ends by itself.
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

# Each case: how the test is stopped, and how long that may take after it
# starts, in seconds.
budget=3
while read -r how within; do
	echo "== $how"
	start=$SECONDS
	status=0
	# A file of its own: the shell truncates it only once the job has started.
	out="$tmp/$how.out"
	bash "$tests/isolate.sh" "$budget" "$tests/fixtures/stubborn.sh" >"$out" 2>&1 &
	runner=$!
	retry 10 grep -q '^made: ' "$out" || fail "the test did not start: $(cat "$out")"
	[[ "$how" != stop ]] || kill -TERM "$runner"
	[[ "$how" != killed ]] || kill_tree "$runner"
	wait "$runner" || status=$?
	took=$((SECONDS - start))
	cat "$out"
	((status != 0)) || fail "the runner said the test passed"
	[[ "$how" != budget ]] || grep -q "ran past its budget of $budget s" "$out" ||
		fail "the runner did not say the test ran past its budget"
	((took <= within)) || fail "the runner took $took s to end the test, not $within at most"
	read -r _ pid mnt net bridge cgroup handler < <(grep '^made: ' "$out") || fail "the test said nothing of what it made"
	for namespace in "$pid" "$mnt" "$net" "$bridge"; do
		gone "$namespace" || fail "$namespace is still in use"
	done
	# The guard works on after a killed runner.
	retry 10 test ! -e "$cgroup" || fail "the cgroup $cgroup is left"
	retry 5 test ! -e "$handler" || fail "the binfmt handler $handler is left"
	took=$((SECONDS - start))
	((took <= within)) || fail "cleaning up took until $took s, not $within at most"
	echo "ok: $how: ended and cleaned up within $took s; its namespaces, cgroup and handler are gone"
done <<-CASES
	budget $((budget + 10))
	stop 8
	killed 8
CASES
