#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A cgroup named after a test that the runner cannot remove fails that
# test, naming it; a test that leaves none, or one the runner removes,
# passes.  What keeps the cgroup is a mount over it in the runner's mount
# namespace, this test's.
# labels: shell
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"
need_root "making cgroups named after a test"
root=/sys/fs/cgroup/pids
[[ -d "$root" ]] || root=/sys/fs/cgroup
mkdir "$root/$AFFINITY_NAME" 2>/dev/null || skip "this machine's cgroups ($root) cannot be written here"
rmdir "$root/$AFFINITY_NAME"
mkdir "$tmp/empty"

# leaves WHAT STATUS: a test that leaves WHAT (nothing, made: a cgroup
# named after it, held: one held by a mount) exits STATUS, and fails
# naming what it left where it left anything
leaves() {
	local dir body cgroup="" test
	dir=$(mktemp -d -p "$tmp")
	body="setup \"\$1\""
	[[ "$1" == nothing ]] || body+="; mkdir \"$root/\$AFFINITY_NAME\"; echo \"$root/\$AFFINITY_NAME\" >$dir/made"
	[[ "$1" != held ]] || body+="; retry 20 test -e $dir/held || fail 'the cgroup was never held'"
	as_test "$dir" 30 harness.sh "$body" &
	test=$!
	if [[ "$1" == held ]]; then
		retry 20 test -s "$dir/made" || fail "the test made no cgroup"
		cgroup=$(<"$dir/made")
		mount --bind "$tmp/empty" "$cgroup"
		touch "$dir/held"
	fi
	wait "$test"
	if [[ -n "$cgroup" ]]; then
		umount "$cgroup"
		rmdir "$cgroup"
	fi
	sed 's/^/  /' "$dir/out" "$dir/err" >&2
	(($(<"$dir/status") == $2)) || fail "the test exited $(<"$dir/status"), not $2"
	[[ "$1" != made ]] || [[ ! -e "$(<"$dir/made")" ]] || fail "the runner did not remove $(<"$dir/made")"
	if [[ "$1" == held ]]; then
		grep -qxF "isolate: outcome: FAIL: cgroups left: $cgroup" "$dir/err" || fail "the outcome does not name $cgroup"
	else
		! grep -q 'left' "$dir/err" || fail "the runner says the test left something"
	fi
}
each_case "a test that leaves nothing passes" leaves nothing 0
each_case "a cgroup the runner removes is no failure" leaves made 0
each_case "a cgroup the runner cannot remove fails the test, named" leaves held 1
cases_done
