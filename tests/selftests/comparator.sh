#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The rules by which a document's sample is compared with what its
# command printed (sample_fits, tests/lib/samples.sh), each a case of a
# table run as a test, on small fixtures of the program's output: the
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

# Each case: the printed fixture, the words that vary, the sample's lines.
table="setup \"\$1\"
f=$fixtures"
# shellcheck disable=SC2016 # the body's own
table+='
rows="001100000000 000000000000"
none="000000000000 000000000000"
fits() { sample_fits "the sample" "$2" "a command" "$f/$1" "${@:3}"; }
each_case same fits two-cpus "" "running on CPU 2" "CPU affinity found: " "$rows" "$none"
each_case any-order fits interleaved "" "0: running on CPU 2" "0: CPU affinity found: " "0: $rows" "0: $none" \
	"1: running on CPU 2" "1: CPU affinity found: " "1: $rows" "1: $none"
each_case changed-digit fits two-cpus "" "running on CPU 2" "CPU affinity found: " "001000000000 000000000000" "$none"
each_case line-missing fits two-cpus "" "running on CPU 2" "CPU affinity found: " "$rows"
each_case line-more fits two-cpus "" "running on CPU 2" "CPU affinity found: " "$rows" "$none" "$none"
each_case line-beyond fits tagged "" "0: running on CPU 2" "0: CPU affinity found: " "0: $rows" "0: $none"
each_case dots fits tagged "" "0: running on CPU 2" "0: CPU affinity found: " "0: $rows" "0: $none" "..."
each_case varying-word fits tagged "node1 4141" "0: running on CPU 2" "0: CPU affinity found: " "0: $rows" "0: $none" "0: cpu-bind=MASK - node1, task  0  0 [4141]: mask 0xc set"
each_case varying-in-a-word fits tagged "node" "0: running on CPU 2" "0: CPU affinity found: " "0: $rows" "0: $none" "0: cpu-bind=MASK - node1, task  0  0 [4242]: mask 0xc set"
each_case outside-its-rows fits outside "" "running on CPU 2" "CPU affinity found: " "$rows" "$none"
cases_done'
mkdir "$tmp/table"
as_test "$tmp/table" 60 harness.sh "$table"
sed 's/^/  /' "$tmp/table/out" "$tmp/table/err"
(($(<"$tmp/table/status") == 1)) || fail "the table exited $(<"$tmp/table/status"), not 1"
diff <(grep -E '^(not )?ok ' "$tmp/table/out" | sed 's/ # .*//') - <<-'LINES' || fail "the comparator's verdicts differ, as shown"
	ok 1 same
	ok 2 any-order
	not ok 3 changed-digit
	not ok 4 line-missing
	not ok 5 line-more
	not ok 6 line-beyond
	ok 7 dots
	ok 8 varying-word
	not ok 9 varying-in-a-word
	not ok 10 outside-its-rows
LINES
grep -q '^a CPU outside its rows: running on CPU 5$' "$tmp/table/err" ||
	fail "the comparator does not say the CPU is outside its rows"
echo "# ok: each rule of the comparator holds"
