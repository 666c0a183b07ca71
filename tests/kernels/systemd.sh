#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The systemd guest, booted by systemd with only the unified cgroup
# hierarchy, as administrators pin services: systemd-run with AllowedCPUs=
# (a cpuset) and CPUAffinity= (the mask itself), a unit file with
# CPUAffinity=, and a slice with AllowedCPUs= with a service in it.
# timeout: 600
# guest: systemd
# labels: samples
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_systemd_setup "$1" "$2"
run=(systemd-run --wait --pipe --quiet)
# The release's stack, each tool saying its version: HTCondor and incus
# where the release has them.
versions="set -o pipefail && uname -r && systemctl --version | head -n 1 && slurmd -V &&
	HOME=/root mpirun --version | head -n 1 && mpiexec.hydra --version | grep -m 1 Version && podman --version &&
	docker --version && lxc-start --version && hwloc-info --version && likwid-pin -v | head -n 1 &&
	{ ! command -v incus >/dev/null || incus --version; } && { ! command -v condor_version >/dev/null || condor_version | head -n 1; }"
samples=$(guest_samples)
guest_cases --systemd 4 <<-CASES
	says init systemd cat /proc/1/comm
	says unified cgroup2fs stat -fc %T /sys/fs/cgroup
	passes versions - $(tr -d '\n\t' <<<"$versions")
	rows allowed 1 ${run[*]} -p AllowedCPUs=1 /report
	rows allowed-range 1-2 ${run[*]} -p AllowedCPUs=1-2 /report
	rows affinity 2 ${run[*]} -p CPUAffinity=2 /report
	rows affinity-in-allowed 3 ${run[*]} -p AllowedCPUs=2-3 -p CPUAffinity=3 /report
	says unit-file written printf '[Service]\\nType=oneshot\\nCPUAffinity=0 2\\nExecStart=/report\\nStandardOutput=truncate:/run/pinned.out\\n' >/etc/systemd/system/pinned.service && systemctl daemon-reload && echo written
	rows unit 0,2 systemctl start pinned.service && cat /run/pinned.out
	says slice written printf '[Slice]\\nAllowedCPUs=3\\n' >/etc/systemd/system/pin.slice && systemctl daemon-reload && echo written
	rows sliced 3 ${run[*]} --slice=pin.slice /report
	says slice-cpuset 3 cat /sys/fs/cgroup/pin.slice/cpuset.cpus
	$samples
CASES
cases_done
