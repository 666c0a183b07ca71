#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hwloc-bind on a node of two sockets of two cores with two threads each,
# a NUMA node a socket: a node, a socket, a core, a hardware thread and a
# list of two cores.  Each is checked against hwloc-calc's answer and
# against the guest kernel's own: the node's cpulist, the socket's
# package_cpus_list, the core's thread_siblings_list.  hwloc is this
# machine's, copied into the guest with its libraries.
# packages: hwloc
# labels: samples
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_on "$(dpkg --print-architecture)" -- "the guest runs this machine's hwloc, which is $(dpkg --print-architecture)'s"
need_guest_topology threads
need hwloc-bind hwloc

# In the guest: $(pus OBJECT...) is hwloc-calc's list of the PUs, by the
# kernel's numbers; $(first LIST) the first CPU of a list.
cpu=/sys/devices/system/cpu
calc='hwloc-calc --physical-output --intersect pu'
samples=$(guest_samples)
guest_cases --numa "0-3 4-7" --with "hwloc-bind hwloc-calc" 8,sockets=2,cores=2,threads=2 <<-CASES
	kernel node1 - echo "want: \$(cat /sys/devices/system/node/node1/cpulist)"; echo "want: \$($calc node:1)"; hwloc-bind node:1 -- /report
	kernel socket0 - echo "want: \$(cat $cpu/cpu0/topology/package_cpus_list)"; echo "want: \$($calc socket:0)"; hwloc-bind socket:0 -- /report
	kernel core1 - c=\$($calc core:1 | cut -d, -f1); echo "want: \$(cat $cpu/cpu\$c/topology/thread_siblings_list)"; echo "want: \$($calc core:1)"; hwloc-bind core:1 -- /report
	kernel pu2 - echo "want: \$($calc pu:2)"; hwloc-bind pu:2 -- /report
	kernel cores03 - a=\$($calc core:0 | cut -d, -f1); b=\$($calc core:3 | cut -d, -f1); echo "want: \$(cat $cpu/cpu\$a/topology/thread_siblings_list),\$(cat $cpu/cpu\$b/topology/thread_siblings_list)"; echo "want: \$($calc core:0 core:3)"; hwloc-bind core:0 core:3 -- /report
	$samples
CASES
cases_done
