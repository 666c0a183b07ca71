#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of four vCPUs booted with nr_cpus=2: the kernel knows two CPUs.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"

guest_cases 4 "nr_cpus=2" <<-'CASES'
	says possible 0-1 cat /sys/devices/system/cpu/possible
	rows whole 0-1 /report
	rows taskset 1 taskset -c 1 /report
CASES
cases_done
