#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's --cpu-bind=verbose lines, read as the Slurm tests read them: a
# mask Slurm set, on any node and beyond 64 CPUs, and a task it left
# unbound ("NONE ... mask 0x0", as on a node of one core with two
# threads), which keeps its step's CPUs.
# labels: shell
set -euo pipefail
tests="$(dirname "$0")/.."
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
# shellcheck source=tests/lib/slurm.sh
. "$tests/lib/slurm.sh"
setup "$1"
need bc bc

# Each case: the fixture, then each task's node and CPUs, as
# TASK:NODE:CPUS, in task order.
while read -r fixture want; do
	dir=$(mktemp -d -p "$tmp")
	bound_as_said "$dir" <"$tests/selftests/fixtures/$fixture"
	got=$(for set in "$dir"/*.set; do
		task=$(basename "$set" .set)
		echo "$task:$(cat "$dir/$task.node"):$(cat "$set")"
	done | sort -n | paste -sd' ')
	[[ "$got" == "$want" ]] || fail "$fixture: read as '$got', not '$want'"
	echo "ok: $fixture: $got"
done <<-CASES
	slurm-unbound.txt 0:node1:step 1:node1:step
	slurm-bound.txt 0:node1:0 1:node2:1,14 12:node2:64
CASES
