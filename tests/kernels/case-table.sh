#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest's case table reports every case, one line each, though two of
# them fail, and the test then fails naming both: a case whose rows are
# not the CPUs it set, and one whose command fails.
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/guests/guests.sh
. "$tests/guests/guests.sh"
guest_setup "$1"
need_guest_on "$(dpkg --print-architecture)" -- "how a table reports is the same for every architecture's guests; this machine's own shows it"

# reports: the failing table, run as a test, reports each case
reports() {
	# shellcheck disable=SC2016 # the test's own $1
	as_test "$tmp" 120 ../guests/guests.sh 'guest_setup "$1"; guest_cases 2 <<-CASES
	says first yes echo yes
	rows second 1 taskset -c 0 /report
	rows third 0 taskset -c 0 /report
	says fourth yes false
	says fifth yes echo yes
CASES
cases_done'
	sed 's/^/  /' "$tmp/out" "$tmp/err" >&2
	(($(<"$tmp/status") == 1)) || fail "the test of a failing table exited $(<"$tmp/status"), not 1"
	diff <(grep -E '^(not )?ok ' "$tmp/out" | sed 's/ # .*//') - <<-'LINES' >&2 || fail "the table's lines differ, as shown"
		ok 1 first
		not ok 2 second
		ok 3 third
		not ok 4 fourth
		ok 5 fifth
	LINES
	grep -qx 'not ok 2 second # the kernel gives CPUs .0. (allowed 0, online 0-1), not .1. as the case set' "$tmp/out" ||
		fail "case second does not say why it failed"
	grep -qx 'isolate: outcome: FAIL: cases failed: second, fourth' "$tmp/err" ||
		fail "the runner's outcome does not name both failed cases"
}
each_case "five cases each reported, the failure naming second and fourth" reports
cases_done
