#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests the last ctest run in BUILD skipped, a line each: the name and
# the reason it gave, as its own last line said ("SKIP: ..." from the
# harness, GoogleTest's message after "Skipped").
# usage: tests/skipped.sh BUILD
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[[ -f "$log" ]] || { echo "skipped.sh: no $log: run ctest first" >&2; exit 1; }
awk '
	/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
	/^Output:$/ { out = 1; last = ""; why = ""; gtest = 0; next }
	out && /^<end of output>$/ {
		out = 0
		if (last ~ /^SKIP: /) { sub(/^SKIP: /, "", last); print name ": " last }
		else if (gtest) print name ": " why
		next
	}
	out && /: Skipped$/ { reading = 1; next }
	out && reading && /^\[  SKIPPED \] / { reading = 0 }
	out && reading { why = why (why == "" ? "" : " ") $0 }
	out && /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { gtest = 1 }
	out && NF { last = $0 }
' "$log"
