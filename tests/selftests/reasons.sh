#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A skip or a failure anywhere in a test ends it with its status and its
# reason on standard error, and the runner's closing line says it, however
# the script itself then exits: inside $(...), a command's argument, a
# local's value, a condition, a background job, a subshell whose status is
# dropped, a helper run there, and a probe.  A launch that fails with the
# launcher's own race, as the test names it, is tried again, three times
# at most; a launch that fails otherwise is not.  Each case is a test's
# body, run as a test runs, with the harness sourced.
# labels: shell
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"

# Each case: the exit status, the line standard error must hold, the line
# standard output must not hold (- for none), then the body.  Every body
# runs at once, each its own runner, and each is checked in turn: a guest
# under TCG takes seconds for one.
cases=()
while IFS='|' read -r want said unsaid text; do
	cases+=("$want|$said|$unsaid|$text")
	mkdir "$tmp/${#cases[@]}"
	as_test "$tmp/${#cases[@]}" 60 harness.sh "setup \"\$1\""$'\n'"$text" &
done <<-'CASES'
	1|FAIL: why|-|echo "$(fail why)"; exit 0
	77|SKIP: why|-|echo "$(skip why)"; exit 0
	1|FAIL: why|-|f() { local v=$(fail why); echo "$v"; }; f; exit 0
	1|FAIL: why|-|if x=$(fail why); then echo "$x"; fi; exit 0
	1|FAIL: why|-|g() { fail why; }; g & wait; exit 0
	77|SKIP: why|-|g() { skip why; }; g & wait; exit 0
	1|FAIL: why|-|(fail why) || true; exit 0
	77|SKIP: why|-|probe() { skip why; }; if succeeds probe; then :; fi; exit 0
	1|FAIL: why|went on|(fail why) || true; sleep infinity; echo "went on"
	1|FAIL: first|-|(fail first) || true; fail second
	77|SKIP: no such launcher|-|nodes=$(skip "no such launcher"); echo "went on with $nodes"
	77|SKIP: too few nodes|went on|nodes() { local n; n=$(skip "too few nodes"); echo "$n"; }; n=$(nodes); echo "went on with '$n'"
	1|FAIL: false exited 1; standard error: |went on|ranks() { local out; out=$(capture false); echo "went on"; }; dir=$(ranks); echo "$dir"
	1|FAIL: false exited 1; standard error: |went on|dir=$(capture false); echo "went on"
	77|SKIP: the probe failed|went on|if succeeds false; then echo "went on"; else skip "the probe failed"; fi
	1|FAIL: the probe succeeded|-|if succeeds true; then fail "the probe succeeded"; fi
	0|# ok: 2 launches, rank 0 said hi|-|l() { echo . >>"$tmp/n"; if (($(wc -l <"$tmp/n") < 2)); then echo "lost it" >&2; return 1; fi; echo "0: hi"; }; d=$(launch_ranks_again "lost it" 's/^\([0-9]\): /\1\t/p' l); echo "# ok: $(wc -l <"$tmp/n") launches, rank 0 said $(cat "$d/0")" >&2
	1|FAIL: l exited with status 3|-|l() { echo . >>"$tmp/n"; if (($(wc -l <"$tmp/n") < 2)); then echo "other" >&2; return 3; fi; }; launch_ranks_again "lost it" 's/x/y/p' l
	1|FAIL: l exited with status 1|-|l() { echo "lost it" >&2; return 1; }; launch_ranks_again "lost it" 's/x/y/p' l
CASES
wait
# reason K: case K ended as its line says
reason() {
	local want said unsaid text status
	IFS='|' read -r want said unsaid text <<<"${cases[$1 - 1]}"
	status=$(cat "$tmp/$1/status")
	((status == want)) || fail "exited $status, not $want:"$'\n'"$(cat "$tmp/$1/out" "$tmp/$1/err")"
	# An outcome's reason is in the runner's closing line, even where the
	# helper's own standard error went nowhere (a probe's).
	((want == 0)) || said="isolate: outcome: $said"
	grep -qxF "$said" "$tmp/$1/err" || fail "standard error does not say '$said':"$'\n'"$(cat "$tmp/$1/err")"
	[[ "$unsaid" == - ]] || ! grep -qF "$unsaid" "$tmp/$1/out" || fail "it went on: $(cat "$tmp/$1/out")"
}
for ((k = 1; k <= ${#cases[@]}; k++)); do
	IFS='|' read -r want said _ <<<"${cases[k - 1]}"
	each_case "exit $want, ${said//#/}" reason "$k"
done
cases_done
