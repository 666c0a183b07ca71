#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# taskset -c with single CPUs, a list with holes and all CPUs.
#
# The pattern of every launcher's test: setup gives the test its directory
# ($tmp), the program ($program), the CPUs it may use ($allowed, $cpus) and
# a cleanup that stops whatever it starts; register anything else it
# changes with on_exit.  Skip with need, need_root or need_opt_in (for
# daemons or changes to the machine); run with capture and judge the
# output with check.
# usage: taskset.sh PROGRAM
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
setup "$1"
need_runnable "$program"

need taskset util-linux
for list in $(cpu_lists); do
	out=$(capture taskset -c "$list" "$program")
	check "$list" "$out"
done
