#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of two cores of one thread each: each core alone and both.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_topology cores

guest_cases 2,sockets=1,cores=2,threads=1 "" <<-'CASES'
	says siblings 1 cat /sys/devices/system/cpu/cpu1/topology/thread_siblings_list
	says cores 0-1 cat /sys/devices/system/cpu/cpu0/topology/core_siblings_list
	rows whole 0-1 /report
	rows core1 1 taskset -c 1 /report
CASES
cases_done
