#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest that hangs is cut before the runner ends its test, and the
# failure says so: qemu's bound, how long it ran, the case it was in, and
# the end of its console, which is kept beside the build's test logs.
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/guests/guests.sh
. "$tests/guests/guests.sh"
guest_setup "$1"
need_guest_on "$(dpkg --print-architecture)" -- "the runner's bound on a guest is the same for every architecture's; this machine's own guest shows it"

# Time enough for a guest of one vCPU to boot on two busy CPUs and reach
# its case, and no more: it holds a slot of the suite.
hangs() {
	local status kept
	# shellcheck disable=SC2016 # the test's own $1
	as_test "$tmp" 45 ../guests/guests.sh 'guest_setup "$1"; guest_cases 1 <<<"says hangs never echo begun; sleep 100000"; cases_done'
	status=$(<"$tmp/status")
	sed 's/^/  /' "$tmp/err" >&2
	((status == 1)) || fail "the test of a hung guest exited $status, not 1"
	grep -q '^FAIL: the guest did not run every case: qemu ran past its bound of [0-9]* s after [0-9]* s; cases finished: none; running: hangs$' "$tmp/err" ||
		fail "the failure does not say qemu was cut in case hangs"
	grep -qx '@@ begin hangs' "$tmp/err" || fail "the failure does not show the console's end"
	kept=$(sed -n 's/^its console, kept in \(.*\), ends:$/\1/p' "$tmp/err")
	[[ -s "$kept" ]] || fail "the console was not kept: '$kept'"
	tr -d '\r' <"$kept" | grep -qx 'begun' || fail "the kept console $kept does not hold the case's line"
	rm -f "$kept"
}
each_case "cut at its bound, and the failure says where it hung" hangs
cases_done
