#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's --cpu-bind=verbose lines, read as the Slurm tests read them: a
# mask Slurm set, on any node and beyond 64 CPUs, and a task it left
# unbound, which keeps its step's CPUs: "NONE ... mask 0x0" in 22.05 (as
# on a node of one core with two threads), those CPUs' mask in 24.11.
# labels: shell
# packages: bc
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
# read_as FIXTURE WANT: the fixture's lines read as WANT says
read_as() {
	local dir got set task
	dir=$(mktemp -d -p "$tmp")
	bound_as_said "$dir" <"$tests/selftests/fixtures/$1"
	got=$(for set in "$dir"/*.set; do
		task=$(basename "$set" .set)
		echo "$task:$(cat "$dir/$task.node"):$(cat "$set")"
	done | sort -n | paste -sd' ')
	[[ "$got" == "$2" ]] || fail "read as '$got', not '$2'"
}
while read -r fixture want; do
	each_case "$fixture" read_as "$fixture" "$want"
done <<-CASES
	slurm-unbound.txt 0:node1:step 1:node1:step
	slurm-unbound-2411.txt 0:node1:0,1 1:node1:0,1
	slurm-bound.txt 0:node1:0 1:node2:1,14 12:node2:64
CASES
cases_done
