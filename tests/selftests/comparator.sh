#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The rules by which a document's sample is compared with what its
# command printed (sample_fits, tests/lib/samples.sh), each a case run as
# a test, on small fixtures of the program's output, with its verdict and
# every reason the comparator gives: the
# lines of tasks may come interleaved in any order; one changed digit fails; a line printed
# beyond the sample fails unless the sample holds "..."; a varying word
# matches any word only where it stands as a whole word; a "running on
# CPU" may name any CPU of its own tag's rows, and no other.
# labels: shell
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"
fixtures="$tests/selftests/fixtures/comparator"

# verdict FIXTURE VARIES REASONS LINES: the sample of the LINEs (";"
# between them) fits what FIXTURE holds, with the words VARIES varying,
# or, where REASONS are given (";" between them, "-" for none), does not,
# and the comparator says exactly those
verdict() {
	local dir lines want said
	dir=$(mktemp -d -p "$tmp")
	IFS=';' read -ra lines <<<"$4"
	as_test "$dir" 30 harness.sh "setup \"\$1\"; sample_fits 'the sample' '$2' 'a command' '$fixtures/$1' $(printf '%q ' "${lines[@]}")"
	sed 's/^/  /' "$dir/out" "$dir/err" >&2
	if [[ "$3" == - ]]; then
		(($(<"$dir/status") == 0)) || fail "the sample does not fit: $(cat "$dir/err")"
		return
	fi
	(($(<"$dir/status") == 1)) || fail "the sample fits, though the comparator should say: $3"
	want=$(tr ';' '\n' <<<"$3")
	# The reasons stand between the failure's first line and the output.
	said=$(sed -n '2,/^it printed:$/p' "$dir/err" | sed '$d')
	[[ "$said" == "$want" ]] || fail "the comparator says:"$'\n'"$said"$'\n'"not:"$'\n'"$want"
}

# Each case: its name, the printed fixture, the words that vary, the
# reasons it does not fit ("-": it fits), the sample's lines.
row_of_two="001100000000 000000000000"
row_of_none="000000000000 000000000000"
while IFS='|' read -r name fixture varies reasons sample; do
	each_case "$name" verdict "$fixture" "$varies" "$reasons" "$sample"
done <<CASES
same|two-cpus||-|running on CPU 2;CPU affinity found: ;$row_of_two;$row_of_none
any-order|interleaved||-|0: running on CPU 2;0: CPU affinity found: ;0: $row_of_two;0: $row_of_none;1: running on CPU 2;1: CPU affinity found: ;1: $row_of_two;1: $row_of_none
changed-digit|two-cpus||not printed: 001000000000 000000000000;printed, not in the sample: $row_of_two|running on CPU 2;CPU affinity found: ;001000000000 000000000000;$row_of_none
line-missing|two-cpus||printed, not in the sample: $row_of_none|running on CPU 2;CPU affinity found: ;$row_of_two
line-more|two-cpus||not printed: $row_of_none|running on CPU 2;CPU affinity found: ;$row_of_two;$row_of_none;$row_of_none
line-beyond|tagged||printed, not in the sample: 0: cpu-bind=MASK - node7, task  0  0 [4242]: mask 0xc set|0: running on CPU 2;0: CPU affinity found: ;0: $row_of_two;0: $row_of_none
dots|tagged||-|0: running on CPU 2;0: CPU affinity found: ;0: $row_of_two;0: $row_of_none;...
varying-word|tagged|node1 4141|-|0: running on CPU 2;0: CPU affinity found: ;0: $row_of_two;0: $row_of_none;0: cpu-bind=MASK - node1, task  0  0 [4141]: mask 0xc set
varying-in-a-word|tagged|node|not printed: 0: cpu-bind=MASK - node1, task  0  0 [4242]: mask 0xc set;printed, not in the sample: 0: cpu-bind=MASK - node7, task  0  0 [4242]: mask 0xc set|0: running on CPU 2;0: CPU affinity found: ;0: $row_of_two;0: $row_of_none;0: cpu-bind=MASK - node1, task  0  0 [4242]: mask 0xc set
outside-its-rows|outside||a CPU outside its rows: running on CPU 5|running on CPU 2;CPU affinity found: ;$row_of_two;$row_of_none
CASES
cases_done
