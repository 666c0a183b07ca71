#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# taskset -c with single CPUs, a list with holes and all CPUs.
# How to write such a test: tests/README.md.
# usage: taskset.sh PROGRAM
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$1"
mapfile -t run < <(program_command)

need taskset util-linux
# bound LIST: taskset -c LIST runs the program on exactly LIST
bound() {
	check "$1" "$(capture taskset -c "$1" "${run[@]}")"
}
each_cpu_list bound
cases_done
