#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of four vCPUs booted with isolcpus=2 and nohz_full=3: processes
# start without the isolated CPU, and may be put there with taskset.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_kernel_config CONFIG_NO_HZ_FULL

guest_cases 4 "isolcpus=2 nohz_full=3" <<-'CASES'
	says isolated 2 cat /sys/devices/system/cpu/isolated
	says nohz_full 3 cat /sys/devices/system/cpu/nohz_full
	rows whole 0-1,3 /report
	rows on-isolated 2 taskset -c 2 /report
	rows on-nohz 3 taskset -c 3 /report
CASES
cases_done
