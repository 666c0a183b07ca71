#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests the last ctest run in BUILD skipped, a line each: the name and
# the reason it gave: the outcome the runner recorded ("isolate: outcome:
# SKIP: ..."), or GoogleTest's message after "Skipped"; then, for a test
# that ran, each case of its tables that skipped ("ok N NAME # SKIP WHY",
# its own or a test's inside it, a guest's, which the runner puts "# "
# before).  Last, how many of the
# documents' samples the run compared, and which it did not.
# usage: tests/tools/skipped.sh BUILD
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
log="$1/Testing/Temporary/LastTest.log"
[[ -f "$log" ]] || { echo "skipped.sh: no $log: run ctest first" >&2; exit 1; }
awk '
	/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
	/^Output:$/ { out = 1; why = ""; gtest = 0; said = ""; cases = ""; next }
	out && /^<end of output>$/ {
		out = 0
		if (said != "") print name ": " said
		else if (gtest) print name ": " why
		else if (cases != "") printf "%s", cases
		next
	}
	out && /^(# )? *ok [0-9]+ .* # SKIP / {
		line = $0; sub(/^(# )? *ok [0-9]+ /, "", line); sub(/ # SKIP /, ": ", line)
		cases = cases name ": case " line "\n"
	}
	out && /^isolate: outcome: SKIP: / { said = $0; sub(/^isolate: outcome: SKIP: /, "", said) }
	out && /: Skipped$/ { reading = 1; next }
	out && reading && /^\[  SKIPPED \] / { reading = 0 }
	out && reading { why = why (why == "" ? "" : " ") $0 }
	out && /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { gtest = 1 }
' "$log"

# A sample is compared where a case of it passed: "ok N sample FILE:LINE",
# or in a guest, one of its commands "ok N sample-FILE:LINE-K", after
# the guest's shape where a test boots several.  The samples are the
# records the tests read (tests/lib/samples.sh).
command -v cmark-gfm >/dev/null || { echo "samples: not counted: cmark-gfm, which reads the documents, is not installed"; exit 0; }
records=$(mktemp -d)
trap 'rm -rf "$records"' EXIT
# shellcheck source=tests/lib/samples.sh
. "$source/tests/lib/samples.sh"
sample_records "$records"
for record in "$records"/*:*; do
	[[ "$(sed -n 2p "$record")" == none ]] || head -n 1 "$record"
done | awk '
	FNR == NR {
		if ($0 ~ /^(# )? *ok [0-9]+ (.*: )?sample[ -]/ && $0 !~ / # SKIP /) {
			match($0, /sample[ -][^ ]*:[0-9]+/)
			key = substr($0, RSTART + 7, RLENGTH - 7)
			sub(/.*\//, "", key)
			compared[key] = 1
		}
		next
	}
	{
		marked++
		file = $0; sub(/.*\//, "", file)
		if (file in compared) n++; else missed = missed " " $0
	}
	END { printf "samples: %d of the documents\047 %d compared%s\n", n, marked, missed ? "; not compared:" missed : "" }
' "$log" -
