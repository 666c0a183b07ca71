# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Test hosts on this machine, for the tests of launchers that span nodes.
# Each node is a network, UTS and mount
# namespace of its own with its own hostname, /etc/hosts and an empty
# resolver configuration, joined to the others by a bridge in a namespace
# of the test's own.  No route leads out of them, and no name is looked up
# anywhere but in that /etc/hosts.  They live inside the test's namespaces
# (tests/lib/isolate.sh) and end with it.  Enter a node with nsenter, not ip
# netns exec, which would remount /sys and hide the caller's cpuset.
# shellcheck source=tests/lib/harness.sh
. "${BASH_SOURCE[0]%/*}/harness.sh"

subnet=10.77.0

# new_namespaces PID: PID is in a network namespace other than ours; until
# then, entering it would enter the test's own
new_namespaces() {
	[[ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]]
}

# holder FILE FLAG...: a process in new namespaces of the kinds unshare's
# FLAGs name, its PID in FILE once it is in them
holder() {
	local file="$1" pid
	shift
	unshare "$@" sleep infinity >/dev/null 2>&1 &
	pid=$!
	retry 10 new_namespaces "$pid" || fail "unshare $* made no namespaces"
	echo "$pid" >"$file"
}

# node_pid K: the holder of node K (0: the bridge's namespace)
node_pid() {
	cat "$tmp/nodes/$1"
}

# on_node K COMMAND...: runs COMMAND on node K
on_node() {
	local k="$1"
	shift
	nsenter -t "$(node_pid "$k")" -n -u -m "$@"
}

# start_on_node K LOG COMMAND...: starts COMMAND on node K in the
# background, its output in LOG; the test's end stops it
start_on_node() {
	local k="$1" log="$2"
	shift 2
	on_node "$k" "$@" >"$log" 2>&1 &
}

# join_node K: node K, linked to the bridge at $subnet.K with hostname nodeK
join_node() {
	local k="$1"
	holder "$tmp/nodes/$k" --net --uts --mount
	on_node 0 ip link add "veth$k" type veth peer name eth0 netns "$(node_pid "$k")"
	on_node 0 ip link set "veth$k" master br0 up
	on_node "$k" hostname "node$k"
	on_node "$k" mount -n --bind "$tmp/hosts" /etc/hosts
	on_node "$k" mount -n --bind "$tmp/resolv.conf" /etc/resolv.conf
	on_node "$k" ip link set lo up
	on_node "$k" ip addr add "$subnet.$k/24" dev eth0
	on_node "$k" ip link set eth0 up
}

# nodes_up N: nodes node1 to nodeN at $subnet.1 to $subnet.N, made in
# parallel; their daemons reach the test's directory
nodes_up() {
	local n="$1" k jobs=()
	need ip iproute2
	need nsenter util-linux
	need_root "making namespaces"
	((n < 255)) || skip "$n nodes do not fit in $subnet.0/24"
	chmod 711 "$tmp"
	mkdir -p "$tmp/nodes"
	holder "$tmp/nodes/0" --net
	on_node 0 ip link add br0 type bridge
	on_node 0 ip link set br0 up
	for ((k = 1; k <= n; k++)); do
		echo "$subnet.$k node$k"
	done >"$tmp/hosts"
	echo "127.0.0.1 localhost" >>"$tmp/hosts"
	: >"$tmp/resolv.conf"
	for ((k = 1; k <= n; k++)); do
		join_node "$k" &
		jobs+=("$!")
	done
	for k in "${jobs[@]}"; do
		wait "$k" || fail "a node did not come up"
	done
}

# ssh_agent: the path of a command that stands in for ssh, as MPI launchers
# call it (OPTION... HOST COMMAND...): it runs COMMAND with sh on that node
ssh_agent() {
	cat >"$tmp/agent" <<-AGENT
		#!/bin/sh
		while [ "\${1#-}" != "\$1" ]; do shift; done
		k=\${1#node}
		[ -f "$tmp/nodes/\$k" ] || { echo "agent: no node \$1" >&2; exit 255; }
		shift
		exec nsenter -t "\$(cat "$tmp/nodes/\$k")" -n -u -m sh -c "\$*"
	AGENT
	chmod +x "$tmp/agent"
	echo "$tmp/agent"
}

# nodes_fit N: N, or as many nodes as this kernel's limits fit, saying so.
# Nodes that all talk to each other need a neighbour entry for each pair
# (the table's limit, gc_thresh3, is the runner's to read), and each node's
# daemons an inotify instance or two.
nodes_fit() {
	local n="$1" instances fit=1
	instances=$(cat /proc/sys/fs/inotify/max_user_instances)
	while (((fit + 1) * (fit + 1) <= AFFINITY_NEIGHBOURS && 2 * (fit + 1) <= instances)); do
		fit=$((fit + 1))
	done
	((fit >= 2)) || skip "gc_thresh3 $AFFINITY_NEIGHBOURS and max_user_instances $instances fit no two nodes"
	if ((fit < n)); then
		echo "note: gc_thresh3 $AFFINITY_NEIGHBOURS and max_user_instances $instances fit $fit nodes, not $n" >&2
		n=$fit
	fi
	echo "$n"
}
