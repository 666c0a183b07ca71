#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's own likwid-pin, numactl and hwloc-bind, in the systemd
# guest on a node of two sockets of four cores, a NUMA node a socket.
# likwid-pin -c: a list of CPUs, the first two cores of
# socket 1 (S1:0-1), the first of memory domain 0 (M0:0), the first three
# of the node (N:0-2) and the expression E:S0:2.  Each is checked against
# likwid's own answer (likwid-pin -p -c) and the kernel's: the socket's
# and node's CPUs, each core's first thread before any second, as likwid
# numbers them.  likwid-pin gives a single-threaded program the whole list.
# likwid reads the topology from the CPU, not from the kernel, and finds no
# threads in the CPU qemu's TCG shows, so each core here has one; on each run it says it does
# not know the model ("Netburst architecture is not supported"), a line
# the cases drop.
# numactl -N and --cpunodebind, and hwloc-bind to a NUMA node, a socket
# and two cores, each against the kernel's lists and hwloc-calc's answer.
# timeout: 900
# guest: systemd
# packages: numactl hwloc likwid
# labels: samples
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_systemd_setup "$1" "$2"
need_guest_topology sockets

# In the guest: the harness's helpers, and likwid-pin without its line on
# qemu's CPU; $(first LIST N) the first N CPUs of LIST, as likwid counts.
lib=". $(guest_source)/tests/lib/harness.sh; "'pin() { likwid-pin "$@" 2>&1 | grep -v "Netburst architecture is not supported"; }'
node=/sys/devices/system/node
first() { echo "\$(cores_first \"$1\" | head -n $2 | as_list)"; }
cpu=/sys/devices/system/cpu
calc='hwloc-calc --physical-output --intersect pu'
samples=$(guest_samples)
guest_cases --systemd --numa "0-3 4-7" 8,sockets=2,cores=4,threads=1 <<-CASES
	kernel physical - $lib; echo "want: 1,6"; echo "want: \$(pin -p -c 1,6)"; pin -q -c 1,6 /report
	kernel socket1 - $lib; echo "want: $(first "\$(socket_cpus 1)" 2)"; echo "want: \$(pin -p -c S1:0-1)"; pin -q -c S1:0-1 /report
	kernel memory0 - $lib; echo "want: $(first "\$(cat $node/node0/cpulist)" 1)"; echo "want: \$(pin -p -c M0:0)"; pin -q -c M0:0 /report
	kernel node - $lib; echo "want: $(first "\$(cat /sys/devices/system/cpu/online)" 3)"; echo "want: \$(pin -p -c N:0-2)"; pin -q -c N:0-2 /report
	kernel expression - $lib; echo "want: $(first "\$(socket_cpus 0)" 2)"; echo "want: \$(pin -p -c E:S0:2)"; pin -q -c E:S0:2 /report
	kernel numactl-node1 - echo "want: \$(cat $node/node1/cpulist)"; numactl -N 1 /report
	kernel numactl-nodes01 - echo "want: \$(cat $node/node0/cpulist),\$(cat $node/node1/cpulist)"; numactl --cpunodebind=0,1 --membind=0,1 /report
	kernel hwloc-node1 - echo "want: \$(cat $node/node1/cpulist)"; echo "want: \$($calc node:1)"; hwloc-bind node:1 -- /report
	kernel hwloc-socket0 - echo "want: \$(cat $cpu/cpu0/topology/package_cpus_list)"; echo "want: \$($calc socket:0)"; hwloc-bind socket:0 -- /report
	kernel hwloc-cores03 - a=\$($calc core:0 | cut -d, -f1); b=\$($calc core:3 | cut -d, -f1); echo "want: \$(cat $cpu/cpu\$a/topology/thread_siblings_list),\$(cat $cpu/cpu\$b/topology/thread_siblings_list)"; echo "want: \$($calc core:0 core:3)"; hwloc-bind core:0 core:3 -- /report
	$samples
CASES
cases_done
