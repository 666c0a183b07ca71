#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of one core with two hardware threads: both CPUs of the core,
# and each alone.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_topology threads

guest_cases 2,sockets=1,cores=1,threads=2 "" <<-'CASES'
	says siblings 0-1 cat /sys/devices/system/cpu/cpu1/topology/thread_siblings_list
	rows whole 0-1 /report
	rows thread0 0 taskset -c 0 /report
	rows thread1 1 taskset -c 1 /report
CASES
cases_done
