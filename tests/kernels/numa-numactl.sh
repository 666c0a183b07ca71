#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# numactl on nodes as HPC sites have them: two sockets of two cores, a
# NUMA node each, numbered in blocks and alternately (node 0 = CPUs 0 and
# 2); and two sockets of four cores, two nodes each.  Each node alone and
# two at once (--cpunodebind, -N), memory bound beside a CPU (--membind
# with --physcpubind), --preferred and --interleave, which leave the mask
# as it was, and -N inside a cgroup cpuset that holds part of the node.
# Every expected mask is the guest kernel's own answer: the nodes'
# cpulist files, the CPUs online, the cpuset's CPUs.  numactl is this
# machine's, copied into the guest with its libraries.
# packages: numactl
# labels: samples
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/../guests/guests.sh"
guest_setup "$1"
need_guest_on "$(dpkg --print-architecture)" -- "the guest runs this machine's numactl, which is $(dpkg --print-architecture)'s"
need numactl numactl

# The cases of a guest of two nodes or more, as the guest's shell reads
# them: n0 and n1 are nodes 0 and 1's CPUs.
node=/sys/devices/system/node
cases=$(
	cat <<-CASES
		says nodes 0-1 cat $node/online
		kernel node0 - echo "want: \$(cat $node/node0/cpulist)"; numactl --cpunodebind=0 --membind=0 /report
		kernel node1 - echo "want: \$(cat $node/node1/cpulist)"; numactl -N 1 /report
		kernel nodes01 - echo "want: \$(cat $node/node0/cpulist),\$(cat $node/node1/cpulist)"; numactl --cpunodebind=0,1 /report
		kernel membind - c=\$(cut -d, -f1 $node/node1/cpulist | cut -d- -f1); echo "want: \$c"; numactl --membind=1 --physcpubind=\$c /report
		kernel preferred - echo "want: \$(cat /sys/devices/system/cpu/online)"; numactl --preferred=1 /report
		kernel interleave - echo "want: \$(cat /sys/devices/system/cpu/online)"; numactl --interleave=all /report
		kernel in-cpuset - c=\$(cut -d, -f1 $node/node1/cpulist | cut -d- -f1); l=\$(tr , '\\n' <$node/node0/cpulist | tail -n 1 | sed 's/.*-//'); echo +cpuset >/sys/fs/cgroup/cgroup.subtree_control; mkdir /sys/fs/cgroup/part; echo "\$l,\$c" >/sys/fs/cgroup/part/cpuset.cpus; echo \$\$ >/sys/fs/cgroup/part/cgroup.procs; echo "want: \$c"; numactl -N 1 /report
	CASES
)

# Each shape: its nodes' count, -smp and the CPUs of each node.
# The documents' samples name the shape they are of.
while read -r count smp lists; do
	samples=$(guest_samples --shape "nodes-${lists// /-}")
	guest_cases --shape "nodes ${lists// / and }" --numa "$lists" --with numactl "$smp" <<<"$(printf '%s\n' "$cases" "$samples" | sed "s/^says nodes 0-[0-9]*/says nodes 0-$((count - 1))/")"
done <<-SHAPES
	2 4,sockets=2,cores=2 0-1 2-3
	2 4,sockets=2,cores=2 0,2 1,3
	4 8,sockets=2,cores=4 0-1 2-3 4-5 6-7
SHAPES
cases_done
