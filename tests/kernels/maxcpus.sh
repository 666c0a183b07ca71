#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of four vCPUs booted with maxcpus=2: two CPUs online, four
# present; a third brought online joins the mask.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"

guest_cases 4 "maxcpus=2" <<-'CASES'
	says online 0-1 cat /sys/devices/system/cpu/online
	says present 0-3 cat /sys/devices/system/cpu/present
	rows whole 0-1 /report
	says third 0-2 sh -c 'echo 1 >/sys/devices/system/cpu/cpu2/online && cat /sys/devices/system/cpu/online'
	rows with-third 0-2 /report
	rows taskset 2 taskset -c 2 /report
CASES
cases_done
