#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# systemd-nspawn in the systemd guest, with cgroup v2 alone: a container
# whose only file is the program (and the empty /usr that nspawn asks of
# an OS tree), with --cpu-affinity= of one CPU and of a list, with
# --property=AllowedCPUs= on the scope machined makes for it, and both.
# --pipe passes the program's output through as it is: on a terminal of
# its own, each line would end in a carriage return.
# timeout: 600
# guest: systemd
# packages: systemd-container
# labels: samples
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_systemd_setup "$1" "$2"
nspawn="systemd-nspawn --quiet --pipe --machine=affinity --directory=/tmp/nspawn"
samples=$(guest_samples)
guest_cases --systemd 4 <<-CASES
	says root made mkdir -p /tmp/nspawn/usr && cp /affinity /tmp/nspawn/ && echo made
	shows one-cpu 2 $nspawn --cpu-affinity=2 /affinity
	shows list 1,3 $nspawn --cpu-affinity=1,3 /affinity
	shows allowed 1-2 $nspawn --property=AllowedCPUs=1-2 /affinity
	shows both 2 $nspawn --property=AllowedCPUs=1-2 --cpu-affinity=2 /affinity
	says no-machine none machinectl list --no-legend | grep affinity || echo none
	$samples
CASES
cases_done
