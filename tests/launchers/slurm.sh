#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's srun on a throwaway cluster of this test's own: its own munge key
# and socket, slurm.conf through SLURM_CONF, state, spool and logs in a
# temporary directory, slurmctld and one slurmd a node, each node a
# namespace of its own (tests/nodes.sh), so no port or name of this machine
# is used.  One node, then two.
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
# shellcheck source=tests/nodes.sh
. "$(dirname "$0")/../nodes.sh"
setup "$1"
need_runnable "$program"

need_root "running Slurm's daemons and making namespaces"
need_opt_in "this test starts daemons"
need slurmctld slurm-wlm
need munged munge
need bc bc
# The daemons in the nodes read the configuration in the test's directory.
chmod 711 "$tmp"

# What slurmd finds on this machine, as slurm.conf names it.
hardware=$(slurmd -C | head -n 1 | grep -o 'CPUs=.*ThreadsPerCore=[0-9]*' | sed 's/Boards=[0-9]* //; s/SocketsPerBoard=/Sockets=/')

# cluster N [TASKPLUGIN]: munged, slurmctld and N slurmd, until every node
# is idle; task/affinity unless told otherwise
cluster() {
	local n="$1" plugin="${2:-task/affinity}" k names
	nodes_up "$n"
	names="node[1-$n]"
	mkdir -p "$tmp/munge" "$tmp/state"
	head -c 1024 /dev/urandom >"$tmp/munge/key"
	chmod 400 "$tmp/munge/key"
	daemon 1 "$tmp/munged.out" munged -F --force --key-file="$tmp/munge/key" \
		--socket="$tmp/munge/socket" --pid-file="$tmp/munge/pid" \
		--seed-file="$tmp/munge/seed" --log-file="$tmp/munge/log"
	cat >"$tmp/slurm.conf" <<-CONF
		ClusterName=affinitytest
		SlurmctldHost=node1($subnet.1)
		SlurmUser=root
		SlurmdUser=root
		AuthType=auth/munge
		AuthInfo=socket=$tmp/munge/socket
		CredType=cred/munge
		StateSaveLocation=$tmp/state
		SlurmdSpoolDir=$tmp/spool-%n
		SlurmctldPidFile=$tmp/slurmctld.pid
		SlurmdPidFile=$tmp/slurmd-%n.pid
		SlurmctldLogFile=$tmp/slurmctld.log
		SlurmdLogFile=$tmp/slurmd-%n.log
		ProctrackType=proctrack/linuxproc
		TaskPlugin=$plugin
		SelectType=select/cons_tres
		SelectTypeParameters=CR_Core
		SchedulerType=sched/builtin
		MpiDefault=none
		ReturnToService=2
		JobCompType=jobcomp/none
		AccountingStorageType=accounting_storage/none
		JobAcctGatherType=jobacct_gather/none
		NodeName=$names NodeAddr=$subnet.[1-$n] $hardware State=UNKNOWN
		PartitionName=test Nodes=$names Default=YES MaxTime=INFINITE State=UP
	CONF
	cat >"$tmp/cgroup.conf" <<-CONF
		CgroupPlugin=cgroup/v1
		CgroupMountpoint=/sys/fs/cgroup
		ConstrainCores=yes
	CONF
	export SLURM_CONF="$tmp/slurm.conf"
	daemon 1 "$tmp/slurmctld.out" slurmctld -D
	for ((k = 1; k <= n; k++)); do
		daemon "$k" "$tmp/slurmd-$k.out" slurmd -D
	done
	for ((k = 0; k < 75; k++)); do
		run_to "$tmp/sinfo" /dev/null node 1 timeout -k 2 5 sinfo -h -o %t || true
		[[ "$(cat "$tmp/sinfo")" != idle ]] || return 0
		sleep 0.2
	done
	tail -n 20 "$tmp"/*.log >&2
	fail "the cluster did not come up"
}

# srun_program OPTION...: srun's labelled output in $out, its standard error
# (Slurm's own messages) in $err
srun_program() {
	echo "== srun $*"
	run_to "$tmp/out" "$tmp/err" node 1 timeout -k 5 20 srun -l "$@" "$program" ||
		{ cat "$tmp/err" >&2; fail "srun $*"; }
	out=$(cat "$tmp/out") err=$(cat "$tmp/err")
	echo "$out" | sort -s -n -k1,1
}

# task T: that task's lines
task() {
	tagged "$1: " "$out"
}

# node_of T: the node --cpu-bind=verbose says task T ran on (node1 otherwise)
node_of() {
	local name
	name=$(sed -n "s/^\([0-9]*: \)\?cpu-bind=.* - \([^,]*\), task *$1 .*/\2/p" <<<"$err")
	echo "${name:-node1}"
}

# as_set TASK: the mask --cpu-bind=verbose says Slurm set for TASK, as a list
as_set() {
	local hex cpu=0 bits k
	hex=$(sed -n "s/^\([0-9]*: \)\?cpu-bind=.* task *$1 .*mask 0x\([0-9a-f]*\) set$/\2/p" <<<"$err")
	[[ -n "$hex" ]] || fail "Slurm did not say which mask it set for task $1: $err"
	bits=$(echo "ibase=16; obase=2; ${hex^^}" | bc)
	for ((k = ${#bits} - 1; k >= 0; k--, cpu++)); do
		[[ "${bits:k:1}" != 1 ]] || echo "$cpu"
	done | as_list
}

# as_slurm_says N: tasks 0 to N-1 each show exactly the mask Slurm says it
# set for them, with a first line naming one of its CPUs
as_slurm_says() {
	local t
	for ((t = 0; t < $1; t++)); do
		[[ "$(as_set "$t")" == "$(mask_of "$(task "$t")")" ]] ||
			fail "task $t shows $(mask_of "$(task "$t")"), Slurm says it set $(as_set "$t")"
		check "$(as_set "$t")" "$(task "$t")"
	done
	echo "ok: each task shows the mask Slurm says it set"
}

# hex_of LIST: the mask of those CPUs, as mask_cpu takes it
hex_of() {
	echo "obase=16; $(cpus_in "$1" | sed 's/^/2^/' | paste -sd+)" | bc | sed 's/^/0x/'
}

quiet() {
	[[ -z "$err" ]] || fail "standard error: $err"
}

count=$(cores | wc -l)
((count <= 4)) || count=4
node_cpus=${hardware%% *}
node_cpus=${node_cpus#CPUs=}

# The cases on one node.
one_node() {
	srun_program -n "$count" --cpu-bind=cores
	quiet
	on_units "$count" task node_of

	srun_program -n "$count" --cpu-bind=verbose,cores
	on_units "$count" task node_of
	as_slurm_says "$count"

	# Binding to chosen CPUs needs them in the job step: one task holding
	# every CPU of the node has any of them.
	whole=(-n 1 -c "$node_cpus")
	srun_program "${whole[@]}" --cpu-bind="map_cpu:${cpus[-1]}"
	quiet
	check "${cpus[-1]}" "$(task 0)"

	holes=$(cpu_lists | tail -n 1)
	srun_program "${whole[@]}" --cpu-bind="mask_cpu:$(hex_of "$holes")"
	quiet
	check "$holes" "$(task 0)"

	# Unbound, a task has every CPU of its job step that slurmd may use: all
	# of this test's for a step that holds the node, only the step's own in a
	# partial allocation.
	srun_program "${whole[@]}" --cpu-bind=none
	quiet
	check "$allowed" "$(task 0)"

	# Binding to a CPU the step does not hold fails, and says why.
	srun_program -n 1 --cpu-bind=none
	quiet
	step=$(mask_of "$(task 0)")
	check "$step" "$(task 0)"
	outside=$(printf '%s\n' "${cpus[@]}" | grep -vxF -f <(cpus_in "$step") | tail -n 1 || true)
	if [[ -n "$outside" ]]; then
		echo "== srun -n 1 --cpu-bind=map_cpu:$outside, outside the step's CPUs $step"
		! run_to "$tmp/out" "$tmp/err" node 1 timeout -k 5 20 srun -l -n 1 --cpu-bind="map_cpu:$outside" "$program" ||
			fail "srun bound a task to CPU $outside, outside its step's CPUs $step"
		grep -q 'CPU binding outside of job step allocation' "$tmp/err" ||
			fail "srun failed otherwise: $(cat "$tmp/err")"
		[[ ! -s "$tmp/out" ]] || fail "the program ran: $(cat "$tmp/out")"
		echo "ok: $(grep -o 'CPU binding outside of job step allocation.*' "$tmp/err" | head -n 1)"
	fi

	srun_program -n 2 --cpu-bind=verbose,none
	as_slurm_says 2
	[[ "$(as_set 0)" == "$(as_set 1)" ]] || fail "two unbound tasks have CPUs $(as_set 0) and $(as_set 1)"
	echo "ok: two unbound tasks share the CPUs of their step, $(as_set 0)"
}

cluster 1
one_node
nodes_down
rm -rf "${tmp:?}"/*

# task/cgroup binds through cpuset cgroups; this configuration uses Slurm's
# cgroup v1 plugin, so it needs a v1 cpuset hierarchy.
echo "== TaskPlugin=task/cgroup,task/affinity"
if [[ -f /sys/fs/cgroup/cpuset/cpuset.cpus && ! -e /sys/fs/cgroup/cpuset/slurm_node1 ]]; then
	on_exit remove_cgroups slurm_node1
	cluster 1 task/cgroup,task/affinity
	one_node
	nodes_down
	remove_cgroups slurm_node1
	rm -rf "${tmp:?}"/*
else
	echo "note: no cgroup v1 cpuset hierarchy free for Slurm, so no task/cgroup"
fi

echo "== two nodes"
cluster 2
srun_program -N 2 -n 4 --cpu-bind=verbose,cores
as_slurm_says 4
for t in 0 1 2 3; do
	mask=$(mask_of "$(task "$t")")
	[[ "$mask" == "$(siblings "${mask%%,*}")" ]] || fail "task $t runs on CPUs $mask, not a core"
done
nodes=$(for t in 0 1 2 3; do node_of "$t"; done | sort -u | as_list)
[[ "$nodes" == node1,node2 ]] || fail "the tasks ran on $nodes, not on node1 and node2"
echo "ok: four tasks on two nodes, each on a core of its own node"
