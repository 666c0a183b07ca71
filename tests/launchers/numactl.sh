#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# numactl --physcpubind with single CPUs, a list with holes and all CPUs.
# usage: numactl.sh PROGRAM
set -euo pipefail
program="$1"
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
need_runnable "$program"

need numactl numactl
for list in "${lists[@]}"; do
	capture numactl --physcpubind="$list" "$program"
	check "$list" "$out"
done
