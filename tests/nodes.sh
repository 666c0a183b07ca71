# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # tmp is the harness's, from setup in lib.sh
# Test hosts on this machine, sourced by the tests of launchers that span
# nodes: each node is a network, UTS and mount namespace of its own with its
# own hostname, /etc/hosts and an empty resolver configuration, joined to
# the others by a bridge in a namespace of the test's own.  No route leads
# out of them, and no name is looked up anywhere but in that /etc/hosts.
#
# The nodes live in the test's directory and end with it: nodes_up
# registers nodes_down with the harness (lib.sh), which calls it however the
# test ends.  Enter a node with nsenter, not ip netns exec, which would
# remount /sys and hide the caller's cpuset.

subnet=10.77.0
node_pids=()   # a holder process a node, which keeps its namespaces alive
daemon_pids=() # everything started in the nodes, stopped by nodes_down
nodes_registered=""

# holder FLAG...: adds to node_pids a process in new namespaces of the kinds
# unshare's FLAGs name, once it is in them: until then, entering it would
# enter this machine's own.
holder() {
	local pid tries
	unshare "$@" sleep infinity >/dev/null 2>&1 &
	pid=$!
	node_pids+=("$pid")
	if [[ -z "$nodes_registered" ]]; then
		on_exit nodes_down
		nodes_registered=yes
	fi
	for ((tries = 0; tries < 500; tries++)); do
		if [[ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]]; then
			return
		fi
		sleep 0.01
	done
	fail "unshare $* made no namespaces"
}

# two_nodes: the opt-in, root and nodes node1 and node2 that a test of MPI
# across nodes needs
two_nodes() {
	need_root "making namespaces"
	need_opt_in "this test starts MPI daemons on test nodes"
	# The daemons in the nodes reach the launch agent in the test's directory.
	chmod 711 "$tmp"
	nodes_up 2
}

# nodes_up N: nodes node1 to nodeN at $subnet.1 to $subnet.N
nodes_up() {
	local n="$1" k switch
	need ip iproute2
	need nsenter util-linux
	holder --net
	switch=${node_pids[0]}
	nsenter -t "$switch" -n ip link add br0 type bridge
	nsenter -t "$switch" -n ip link set br0 up
	: >"$tmp/hosts"
	for ((k = 1; k <= n; k++)); do
		echo "$subnet.$k node$k" >>"$tmp/hosts"
	done
	echo "127.0.0.1 localhost" >>"$tmp/hosts"
	: >"$tmp/resolv.conf"
	for ((k = 1; k <= n; k++)); do
		holder --net --uts --mount
		nsenter -t "$switch" -n ip link add "veth$k" type veth peer name eth0 netns "${node_pids[k]}"
		nsenter -t "$switch" -n ip link set "veth$k" master br0 up
		node "$k" hostname "node$k"
		node "$k" mount -n --bind "$tmp/hosts" /etc/hosts
		node "$k" mount -n --bind "$tmp/resolv.conf" /etc/resolv.conf
		node "$k" ip link set lo up
		node "$k" ip addr add "$subnet.$k/24" dev eth0
		node "$k" ip link set eth0 up
	done
}

# ssh_agent: the path of a command that stands in for ssh, as MPI launchers
# call it (OPTION... HOST COMMAND...): it runs COMMAND with sh on that node
ssh_agent() {
	local k
	for ((k = 1; k < ${#node_pids[@]}; k++)); do
		echo "node$k ${node_pids[k]}"
	done >"$tmp/node-pids"
	cat >"$tmp/agent" <<-AGENT
		#!/bin/sh
		while [ "\${1#-}" != "\$1" ]; do shift; done
		pid=\$(awk -v host="\$1" '\$1 == host { print \$2 }' "$tmp/node-pids")
		[ -n "\$pid" ] || { echo "agent: no node \$1" >&2; exit 255; }
		shift
		exec nsenter -t "\$pid" -n -u -m sh -c "\$*"
	AGENT
	chmod +x "$tmp/agent"
	echo "$tmp/agent"
}

# node K COMMAND...: runs COMMAND on node K
node() {
	local k="$1"
	shift
	nsenter -t "${node_pids[k]}" -n -u -m "$@"
}

# daemon K LOG COMMAND...: starts COMMAND on node K in the background; it
# must stay in the foreground, so that its process is the one started here.
daemon() {
	local k="$1" log="$2"
	shift 2
	nsenter -t "${node_pids[k]}" -n -u -m "$@" >"$log" 2>&1 &
	daemon_pids+=("$!")
}

# in_nodes: the processes in the nodes' network namespaces, but the holders
# (none once the holders are gone, and their namespaces with them)
in_nodes() {
	local pid net nets=" " dir
	for pid in "${node_pids[@]}"; do
		net=$(readlink "/proc/$pid/ns/net" 2>/dev/null) || continue
		nets+="$net "
	done
	[[ "$nets" != " " ]] || return 0
	for dir in /proc/[0-9]*; do
		pid=${dir#/proc/}
		[[ " ${node_pids[*]} " != *" $pid "* ]] || continue
		net=$(readlink "$dir/ns/net" 2>/dev/null) || continue
		[[ "$nets" != *" $net "* ]] || echo "$pid"
	done
}

# nodes_down: stops every daemon and whatever else runs in the nodes (job
# steps the daemons left), then the nodes, and the bridge with them
nodes_down() {
	local pid tries
	for pid in "${daemon_pids[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	for ((tries = 0; tries < 50; tries++)); do
		[[ -n "$(in_nodes)" ]] || break
		# shellcheck disable=SC2046 # one pid a word
		kill $(in_nodes) 2>/dev/null || true
		sleep 0.1
	done
	# shellcheck disable=SC2046
	kill -9 $(in_nodes) 2>/dev/null || true
	for pid in "${node_pids[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	for pid in "${daemon_pids[@]}" "${node_pids[@]}"; do
		wait "$pid" 2>/dev/null || true
	done
	node_pids=() daemon_pids=()
}
