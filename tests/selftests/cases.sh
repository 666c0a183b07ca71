#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A case table runs every case and prints one line for each: a failure
# from anywhere in a case (inside $(...), a background job, errexit) ends
# that case alone, at once, though it waits on a command in the
# foreground; a case after a failed one it depends on skips naming it, and
# the test then fails naming every case that failed.  A table
# whose every case skipped skips, one that ran no case fails, and one of
# a pass and a skip passes, its plan after its cases; one that skips
# before its first case has TAP's plan of none, which says why.
# labels: shell
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"

# shellcheck disable=SC2016 # the body's own
table='setup "$1"
each_case first true
each_case second eval "x=\$(fail \"second is wrong\"); echo went on"
each_case third eval "(fail \"third is wrong\") & wait; echo went on"
each_case fourth false
each_case fifth skip "fifth cannot run here"
each_case --after second sixth true
each_case --after first seventh echo seventh ran
each_case eighth eval "{ sleep 1; fail \"eighth is wrong\"; } & sleep infinity; echo went on"
cases_done
echo "went past the table"'
# failing: a table of failing cases, run as a test
failing() {
	mkdir "$tmp/failing"
	as_test "$tmp/failing" 60 harness.sh "$table"
	sed 's/^/  /' "$tmp/failing/out" "$tmp/failing/err" >&2
	(($(<"$tmp/failing/status") == 1)) || fail "the table exited $(<"$tmp/failing/status"), not 1"
	diff <(grep -E '^(not )?ok ' "$tmp/failing/out") - <<-'LINES' >&2 || fail "the table's lines differ, as shown"
		ok 1 first
		not ok 2 second # second is wrong
		not ok 3 third # third is wrong
		not ok 4 fourth # exited 1
		ok 5 fifth # SKIP fifth cannot run here
		ok 6 sixth # SKIP it needs case second, which did not pass
		ok 7 seventh
		not ok 8 eighth # eighth is wrong
	LINES
	! grep -q 'went on' "$tmp/failing/out" || fail "a case went on after its failure"
	! grep -q 'went past' "$tmp/failing/out" || fail "the test went on after its table failed"
	grep -qx 'isolate: outcome: FAIL: cases failed: second, third, fourth, eighth' "$tmp/failing/err" ||
		fail "the runner's outcome does not name each failed case"
}
each_case "every case ran, and the failure names second, third, fourth and eighth" failing

# ending NAME BODY WANT STREAM LINE: the table BODY, run as a test, ends
# with the status WANT, and its standard output or error (STREAM: out,
# err) holds LINE
ending() {
	mkdir "$tmp/$1"
	as_test "$tmp/$1" 60 harness.sh "setup \"\$1\"; $2"
	(($(<"$tmp/$1/status") == $3)) || fail "the table '$1' exited $(<"$tmp/$1/status"), not $3"
	grep -qxF -- "$5" "$tmp/$1/$4" || fail "the table '$1' does not say '$5': $(cat "$tmp/$1/$4")"
}
while IFS='|' read -r name body want stream line; do
	each_case "the table '$name' ends with $want, and says '$line'" ending "$name" "$body" "$want" "$stream" "$line"
done <<-'ENDINGS'
	skipped|each_case one skip "not here"; cases_done|77|out|ok 1 one # SKIP not here
	empty|cases_done|1|err|isolate: outcome: FAIL: the table ran no case
	passing|each_case one true; each_case two skip "not here"; cases_done|0|out|1..2
	skipped at once|skip "not here"; each_case one true; cases_done|77|out|1..0 # SKIP not here
ENDINGS
cases_done
