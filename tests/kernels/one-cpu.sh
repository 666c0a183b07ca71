#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of one vCPU: the kernel's only CPU, whole and under taskset.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"

guest_cases 1 "" <<-'CASES'
	says possible 0 cat /sys/devices/system/cpu/possible
	rows whole 0 /report
	rows taskset 0 taskset -c 0 /report
CASES
cases_done
