#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of 50 vCPUs: CPUs past 47 are never shown, a mask wholly above
# 47 shows all zeros, and the edge of the rows stands.
# timeout: 300
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_cpus 50
need_guest_online 50

guest_cases 50 "" <<-'CASES'
	says online 0-49 cat /sys/devices/system/cpu/online
	rows whole 0-49 /report
	rows above 48-49 taskset -c 48-49 /report
	rows edge 47-48 taskset -c 47,48 /report
	rows last 49 taskset -c 49 /report
CASES
cases_done
