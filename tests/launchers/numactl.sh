#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# numactl --physcpubind with single CPUs, a list with holes and all CPUs.
# usage: numactl.sh PROGRAM
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$1"
mapfile -t run < <(program_command)

need numactl numactl
for list in $(cpu_lists); do
	out=$(capture numactl --physcpubind="$list" "${run[@]}")
	check "$list" "$out"
done
