#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A kernel of 64 KiB pages (Debian's ppc64el): the static program, its
# segments aligned for them, starts and prints its rows.
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_kernel_config 'CONFIG_PPC_64K_PAGES|CONFIG_ARM64_64K_PAGES|CONFIG_PAGE_SIZE_64KB' "64 KiB pages"

guest_cases 2 "" <<-'CASES'
	says page 64kB awk '/^KernelPageSize/ { print $2 $3; exit }' /proc/self/smaps
	rows whole 0-1 /report
	rows taskset 1 taskset -c 1 /report
CASES
cases_done
