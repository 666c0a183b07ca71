#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of 64 vCPUs: CPUs past 47 are never shown, a mask wholly above
# 47 shows all zeros, and the edge of the rows stands.
# timeout: 300
set -euo pipefail
# shellcheck source=tests/lib/vm.sh
. "$(dirname "$0")/../lib/vm.sh"
setup "$1"
vm_test "this test boots guests"

vm_cases 64 "" <<-'CASES'
	says online 0-63 cat /sys/devices/system/cpu/online
	rows whole 0-63 /report
	rows above 48-63 taskset -c 48-63 /report
	rows edge 47-48 taskset -c 47,48 /report
	rows last 63 taskset -c 63 /report
CASES
