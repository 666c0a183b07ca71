#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# MPICH's mpiexec.hydra (by its full name: mpirun may be Open MPI's) with
# -bind-to core, on one node and across two, each node a namespace of its
# own (tests/lib/nodes.sh) reached through a launch agent in place of ssh.
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
# shellcheck source=tests/lib/nodes.sh
. "$(dirname "$0")/../lib/nodes.sh"
launcher_setup "$1"

need mpiexec.hydra mpich
(($(cores | wc -l) >= 2)) || skip "two ranks bound to cores need two cores"
need_opt_in "this test starts MPI daemons on test nodes"
nodes_up 2

# mpiexec can write to a proxy's control socket after the proxy, its ranks
# done, has closed it; it then says so, where a SIGPIPE would end it silently.
# Busy machines see it most.
hydra_race='error writing to control socket'

# hydra_ranks HOSTS N OPTION... -- COMMAND...: N ranks of COMMAND on HOSTS,
# rank by rank in the directory it prints
hydra_ranks() {
	local hosts="$1" count="$2" n options dir
	shift 2
	n=$(args_before_dashes "$@")
	options=("${@:1:n}")
	shift $((n + 1))
	dir=$(launch_ranks_again "$hydra_race" "$tag_hydra" on_node 1 timeout -k 5 30 \
		env --ignore-signal=PIPE mpiexec.hydra -launcher ssh \
		-launcher-exec "$(ssh_agent)" -prepend-rank -hosts "$hosts" -n "$count" "${options[@]}" "$@")
	[[ ! -s "$dir/err" ]] || fail "mpiexec.hydra wrote on standard error"
	echo "$dir"
}

# Each case: the hosts option, the number of ranks, and the node of each.
for case in "node1 2 node1 node1" "node1:2,node2:2 4 node1 node1 node2 node2"; do
	read -r hosts n where <<<"$case"
	echo "== -hosts $hosts -n $n -bind-to core"
	# Where the ranks of such a launch run, a line a rank.
	placement=$(hydra_ranks "$hosts" "$n" -- hostname)
	placed=$(for ((r = 0; r < n; r++)); do cat "$placement/$r"; done | paste -sd' ')
	[[ "$placed" == "$where" ]] || fail "ranks ran on $placed, not $where"
	echo "ok: ranks on $placed"
	ranks=$(hydra_ranks "$hosts" "$n" -bind-to core -- "$program")
	for ((r = 0; r < n; r++)); do cp "$placement/$r" "$ranks/$r.node"; done
	on_units "$n" "$ranks"
done
