#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guest of two sockets of two cores: a socket's CPUs under taskset; a CPU
# taken offline and brought back; cgroup v2 cpusets: a group's CPUs,
# taskset inside it, then the group made a partition root, which takes its
# CPUs from every other group, and an isolated partition.
# timeout: 200
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_topology sockets

# The group's commands run in the guest, where g is its directory.
# shellcheck disable=SC2016
guest_cases 4,sockets=2,cores=2,threads=1 "" <<-'CASES'
	says package 1 cat /sys/devices/system/cpu/cpu2/topology/physical_package_id
	rows whole 0-3 /report
	rows socket1 2-3 taskset -c 2,3 /report
	rows holes 0,3 taskset -c 0,3 /report
	says offline 0,2-3 echo 0 >/sys/devices/system/cpu/cpu1/online && cat /sys/devices/system/cpu/online
	rows without1 0,2-3 /report
	rows taskset-without1 0,2 taskset -c 0-2 /report
	says online 0-3 echo 1 >/sys/devices/system/cpu/cpu1/online && cat /sys/devices/system/cpu/online
	rows with1 0-3 /report
	says group 1-2 echo +cpuset >/sys/fs/cgroup/cgroup.subtree_control && g=/sys/fs/cgroup/g && mkdir $g && echo 1-2 >$g/cpuset.cpus && cat $g/cpuset.cpus.effective
	rows in-group 1-2 echo $$ >/sys/fs/cgroup/g/cgroup.procs && exec /report
	rows taskset-in-group 2 echo $$ >/sys/fs/cgroup/g/cgroup.procs && exec taskset -c 2 /report
	says partition root echo root >/sys/fs/cgroup/g/cpuset.cpus.partition && cat /sys/fs/cgroup/g/cpuset.cpus.partition
	says outside-effective 0,3 cat /sys/fs/cgroup/cpuset.cpus.effective
	rows outside-partition 0,3 /report
	rows in-partition 1-2 echo $$ >/sys/fs/cgroup/g/cgroup.procs && exec /report
	says isolated isolated echo isolated >/sys/fs/cgroup/g/cpuset.cpus.partition && cat /sys/fs/cgroup/g/cpuset.cpus.partition
	rows in-isolated 1-2 echo $$ >/sys/fs/cgroup/g/cgroup.procs && exec /report
	rows taskset-in-isolated 1 echo $$ >/sys/fs/cgroup/g/cgroup.procs && exec taskset -c 1 /report
CASES
cases_done
