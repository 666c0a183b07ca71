#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest whose kernel has 1100 possible CPUs (possible_cpus=1100), more
# than a 1024-CPU set holds: the kernel refuses the program's first query,
# and it asks again with a larger set.  x86's kernels take possible_cpus=.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_kernel_config CONFIG_X86 "possible_cpus= parameter"
need_guest_cpus 1100

guest_cases 2 "possible_cpus=1100" <<-'CASES'
	says possible 0-1099 cat /sys/devices/system/cpu/possible
	rows whole 0-1 /report
	rows taskset 1 taskset -c 1 /report
CASES
cases_done
