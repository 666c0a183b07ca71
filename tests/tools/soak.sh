#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a share of the suite RUNS times, each from a fresh build tree beside
# BUILD that links to BUILD's prepared guests (they boot their images
# with snapshot=on, so nothing writes to them), and after each run
# names every process of that run's (AFFINITY_SOAK in its environment)
# that holds a test's AFFINITY_NAME, and every mount left below the fresh
# tree: what a test left behind.  A run's
# tree is kept where it failed or left something, for its logs and the
# guests' consoles.
# usage: tests/tools/soak.sh BUILD RUNS JOBS [CTEST_OPTION...]
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
[[ $# -ge 3 && -d "$1" ]] || { echo "usage: tests/tools/soak.sh BUILD RUNS JOBS [CTEST_OPTION...]" >&2; exit 2; }
build=$(cd "$1" && pwd) runs=$2 jobs=$3
shift 3
# build_options
# shellcheck source=tests/lib/harness.sh
. "$source/tests/lib/harness.sh"
# Each fresh tree is of BUILD's kind: a fault of its C library or its
# sanitizers is soaked on that build.
mapfile -t options < <(build_options "$build")
echo "soak: each tree with ${options[*]}"

strays() {
	local environ
	for environ in /proc/[0-9]*/environ; do
		grep -qzx "AFFINITY_SOAK=$1" "$environ" 2>/dev/null || continue
		grep -qz '^AFFINITY_NAME=' "$environ" 2>/dev/null || continue
		environ=${environ%/environ}
		echo "process ${environ#/proc/}: $(tr '\0' ' ' <"$environ/cmdline" 2>/dev/null)"
	done
	awk -v tree="$1/" 'index($2, tree) == 1 { print "mount " $2 }' /proc/mounts
}

failed=0
for ((run = 1; run <= runs; run++)); do
	fresh="$build-soak-$run" status=0
	[[ ! -e "$fresh" ]] || { echo "soak: $fresh is in the way" >&2; exit 1; }
	cmake -S "$source" -B "$fresh" "${options[@]}" >/dev/null
	cmake --build "$fresh" -j >/dev/null
	[[ ! -d "$build/guests" ]] || cp -al "$build/guests" "$fresh/"
	begun=$SECONDS
	AFFINITY_SOAK="$fresh" ctest --test-dir "$fresh" -j"$jobs" --output-on-failure "$@" >"$fresh/soak.log" 2>&1 || status=$?
	left=$(strays "$fresh")
	echo "run $run: $((SECONDS - begun)) s, ctest exit status $status: $(grep -m1 'tests passed' "$fresh/soak.log")"
	grep -E '^ *[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT)' "$fresh/soak.log" || true
	if [[ -n "$left" ]]; then
		echo "run $run left:"
		echo "$left"
	fi
	if ((status != 0)) || [[ -n "$left" ]]; then
		failed=$((failed + 1))
		echo "run $run: kept in $fresh"
	else
		rm -rf "$fresh"
	fi
done
echo "soak: $failed of $runs runs failed or left something"
((failed == 0))
