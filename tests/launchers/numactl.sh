#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# numactl --physcpubind with single CPUs, a list with holes and all CPUs.
# usage: numactl.sh PROGRAM
# packages: numactl
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$1"
mapfile -t run < <(program_command)

need numactl numactl
# bound LIST: numactl --physcpubind=LIST runs the program on exactly LIST
bound() {
	check "$1" "$(capture numactl --physcpubind="$1" "${run[@]}")"
}
each_cpu_list bound
document_samples "$tmp"
cases_done
