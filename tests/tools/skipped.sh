#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests the last ctest run in BUILD skipped, a line each: the name and
# the reason it gave: the outcome the runner recorded ("isolate: outcome:
# SKIP: ..."), or GoogleTest's message after "Skipped"; then, for a test
# that ran, each case of its tables that skipped ("ok N NAME # SKIP WHY",
# its own or a test's inside it, a guest's).  Last, how many of the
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
	out && /^ *ok [0-9]+ .* # SKIP / {
		line = $0; sub(/^ *ok [0-9]+ /, "", line); sub(/ # SKIP /, ": ", line)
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
# the guest's shape where a test boots several.
(cd "$source" && grep -n '^<!-- sample: ' README.md doc/*.md) | awk -F: '
	FNR == NR {
		if ($0 ~ /^ *ok [0-9]+ (.*: )?sample[ -]/ && $0 !~ / # SKIP /) {
			match($0, /[A-Za-z0-9_.-]+[.]md:[0-9]+/)
			key = substr($0, RSTART, RLENGTH)
			sub(/^sample-/, "", key)
			compared[key] = 1
		}
		next
	}
	$0 !~ /<!-- sample: none / {
		marked++
		file = $1; sub(/.*\//, "", file)
		if ((file ":" $2) in compared) n++; else missed = missed " " $1 ":" $2
	}
	END { printf "samples: %d of the documents\047 %d compared%s\n", n, marked, missed ? "; not compared:" missed : "" }
' "$log" -
