#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of 50 vCPUs of which the kernel starts the first alone
# (maxcpus=1); the cases bring up CPUs 7, 8, 31, 32, 47, 48 and 49, the
# edges of a byte, of a 32-bit word and of the rows, where a mistake of
# byte order (s390x) or word size (32-bit builds) shows.  With few CPUs
# up, such a guest boots in seconds.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_cpus 50

guest_cases 50 "maxcpus=1" <<-'CASES'
	says online 0,7-8,31-32,47-49 for c in 7 8 31 32 47 48 49; do echo 1 >/sys/devices/system/cpu/cpu$c/online; done; cat /sys/devices/system/cpu/online
	rows whole 0,7-8,31-32,47-49 /report
	rows above 48-49 taskset -c 48,49 /report
	rows word 31-32 taskset -c 31,32 /report
	rows byte 7-8 taskset -c 7,8 /report
CASES
cases_done
