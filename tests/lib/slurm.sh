# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# A throwaway Slurm cluster on the test's nodes (tests/lib/nodes.sh): its
# own munge key and socket, slurm.conf through SLURM_CONF, state, spool
# and logs in the test's directory, slurmctld and one slurmd a node.
# shellcheck source=tests/lib/nodes.sh
. "${BASH_SOURCE[0]%/*}/nodes.sh"

# A line of --cpu-bind=verbose: its task's tag, node, task, mask, and
# " set" where Slurm set the mask.
verbose_said='^\( *[0-9]*: \)\?cpu-bind[^=]*=[A-Z_]* - \([^,]*\), task *\([0-9]*\) .*: mask 0x\([0-9a-f]*\)\( set\)\?$'
# srun's lines when a job waits for CPUs the last has not yet given back.
srun_waited='^srun: job [0-9]* \(queued and waiting for resources\|has been allocated resources\)$'

# need_slurm WHY: what a test of Slurm needs, the daemons it starts
# among them, and the opt-in, for WHY
need_slurm() {
	need_opt_in "$1"
	need bc bc
	need slurmctld slurmctld
	need slurmd slurmd
	need srun slurm-client
	need munged munge
	need_node_cpus "Slurm"
}

# slurm_cgroup_plugin: Slurm's cgroup plugin for this machine's cpuset
# hierarchy: cgroup/v1 where the v1 cpuset controller is mounted, else
# cgroup/v2 where the unified hierarchy has cpuset, as today's
# distributions mount it alone (with systemd, which the plugin asks for
# its cgroup); else none
slurm_cgroup_plugin() {
	if [[ -f /sys/fs/cgroup/cpuset/cpuset.cpus ]]; then
		echo cgroup/v1
	elif grep -qw cpuset /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
		echo cgroup/v2
	else
		echo none
	fi
}

# slurm_version: the version slurmd reports, as one number: 2205 for
# 22.05, 2411 for 24.11
slurm_version() {
	capture slurmd -V | sed -n 's/^slurm[-a-z]* \([0-9]*\)\.\([0-9]*\).*/\1\2/p'
}

# slurm_systemd: whether Slurm's cgroup v2 plugin has systemd to ask for
# its cgroups: a system bus in reach, which a host without systemd, a
# container or a test's private /run has not
slurm_systemd() {
	[[ -S /run/dbus/system_bus_socket ]]
}

# slurm_without_systemd: where the cgroup v2 plugin has no systemd to ask,
# the cgroup.conf lines with which it makes its cgroups itself
slurm_without_systemd() {
	[[ "$(slurm_cgroup_plugin)" == cgroup/v2 ]] && ! slurm_systemd || return 0
	echo "note: no system bus: Slurm's cgroup v2 plugin makes its cgroups itself (IgnoreSystemd=yes), under $(slurm_cgroup_mountpoint)" >&2
	echo IgnoreSystemd=yes
	# Slurm 23.11 mounts what it needs and calls the option defunct.
	(($(slurm_version) >= 2311)) || echo CgroupAutomount=yes
}

# slurm_cgroup_mountpoint: where Slurm's cgroup plugin finds the cgroup
# tree.  Without systemd, the v2 plugin makes system.slice and a scope a
# node, named after the node and so after the test, at the tree's top.  A
# test that may change the root cgroup (it shares cgroup-root, and the
# runner removes the scopes and a system.slice it made) gives it the
# machine's tree, where task/cgroup moves tasks into cpusets.  Any other
# (task/affinity, which only needs the plugin to start) gives it a cgroup
# named after the test, mounted in the test's directory, which the runner
# removes with all below it.
slurm_cgroup_mountpoint() {
	local top="/sys/fs/cgroup/$AFFINITY_NAME-slurm"
	if [[ "$(slurm_cgroup_plugin)" != cgroup/v2 ]] || slurm_systemd; then
		echo /sys/fs/cgroup
	elif [[ " ${AFFINITY_SHARES:-} " == *" cgroup-root "* ]]; then
		mkdir -p /sys/fs/cgroup/system.slice
		slurm_cpuset_down /sys/fs/cgroup /sys/fs/cgroup/system.slice
		echo /sys/fs/cgroup
	else
		if [[ ! -d "$tmp/cgroup" ]]; then
			mkdir -p "$top/system.slice" "$tmp/cgroup"
			mount --bind "$top" "$tmp/cgroup"
		fi
		echo "$tmp/cgroup"
	fi
}

# slurm_cpuset_down CGROUP...: the cpuset controller handed down from each
# CGROUP to its children, for task/cgroup
slurm_cpuset_down() {
	local cgroup
	for cgroup in "$@"; do
		grep -qw cpuset "$cgroup/cgroup.subtree_control" || echo +cpuset >"$cgroup/cgroup.subtree_control"
	done
}

# slurm_hardware: what slurmd finds on this machine, as slurm.conf names it
slurm_hardware() {
	slurmd -C | head -n 1 | grep -o 'CPUs=.*ThreadsPerCore=[0-9]*' |
		sed 's/Boards=[0-9]* //; s/SocketsPerBoard=/Sockets=/'
}

# slurm_cluster N [TASKPLUGIN]: munged, slurmctld and N slurmd, until every
# node is idle; task/affinity unless told otherwise.  Node names carry the
# test's, so that the cgroups task/cgroup makes for them are the runner's
# to remove.
slurm_cluster() {
	local n="$1" plugin="${2:-task/affinity}" k names mountpoint
	# Before the nodes' mount namespaces copy the test's.
	mountpoint=$(slurm_cgroup_mountpoint)
	nodes_up "$n"
	names="${AFFINITY_NAME}n[1-$n]"
	mkdir -p "$tmp/munge" "$tmp/state"
	head -c 1024 /dev/urandom >"$tmp/munge/key"
	chmod 400 "$tmp/munge/key"
	start_on_node 1 "$tmp/munged.out" munged -F --force --key-file="$tmp/munge/key" \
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
		NodeName=$names NodeHostname=node[1-$n] NodeAddr=$subnet.[1-$n] $(slurm_hardware) State=UNKNOWN
		PartitionName=test Nodes=$names Default=YES MaxTime=INFINITE State=UP
	CONF
	if [[ ",$plugin," != *,task/cgroup,* ]] && (($(slurm_version) >= 2311)); then
		# task/affinity needs no cgroup, and from 23.11 slurmd starts
		# without its plugin, which in a PID namespace of the test's
		# own would refuse the cgroup it finds itself in.
		echo CgroupPlugin=disabled >"$tmp/cgroup.conf"
	else
		cat >"$tmp/cgroup.conf" <<-CONF
			CgroupPlugin=$(slurm_cgroup_plugin)
			CgroupMountpoint=$mountpoint
			ConstrainCores=yes
		CONF
		slurm_without_systemd >>"$tmp/cgroup.conf"
	fi
	export SLURM_CONF="$tmp/slurm.conf"
	start_on_node 1 "$tmp/slurmctld.out" slurmctld -D
	for ((k = 1; k <= n; k++)); do
		start_on_node "$k" "$tmp/slurmd-$k.out" slurmd -D -N "${names%%\[*}$k"
	done
	retry 60 all_idle || { tail -n 20 "$tmp"/*.log >&2; fail "the cluster did not come up"; }
}

all_idle() {
	[[ "$(on_node 1 timeout -k 2 5 sinfo -h -o %t 2>/dev/null)" == idle ]]
}

# srun_ranks OPTION... [-- COMMAND...]: `srun -l OPTION... PROGRAM` (or
# COMMAND, which runs the program) on node1, which must exit 0; prints a
# directory that holds its standard output (out) and error (err), and each
# task's lines (T), node (T.node) and the CPUs Slurm says it set (T.set),
# where --cpu-bind=verbose says so
srun_ranks() {
	local options=() command=() dir
	split_at_dashes options command "$@"
	((${#command[@]})) || command=("$program")
	set -- "${command[@]}"
	dir=$(launch_ranks "$tag_srun" on_node 1 timeout -k 5 60 srun -l "${options[@]}" "$@")
	if grep -v '^ *[0-9]*: ' "$dir/out" >&2; then
		fail "srun $*: the lines above are not tagged with their task"
	fi
	# The program writes nothing there: every line is Slurm's report of a
	# binding, or, on a busy machine, srun's wait for the last job's CPUs.
	if grep -v -e "$verbose_said" -e "$srun_waited" "$dir/err" >&2; then
		tail -n 20 "$tmp"/slurmd-*.log >&2
		fail "srun $*: standard error holds more than Slurm's binding reports"
	fi
	bound_as_said "$dir" <"$dir/err"
	echo "$dir"
}

# bound_as_said DIR: Slurm's --cpu-bind=verbose lines on standard input,
# each task's node in DIR/T.node and the CPUs it says it set in DIR/T.set.
# A task it leaves unbound ("cpu-bind=NONE ... mask 0x0", without "set")
# keeps the CPUs of its step, written "step"; from 23.11 Slurm says which
# those are, with a mask that is not 0.
bound_as_said() {
	local dir="$1" task node hex said
	while read -r task node hex said; do
		echo "$node" >"$dir/$task.node"
		if [[ "$said" == set ]]; then
			hex_as_list "$hex" >"$dir/$task.set"
		elif [[ "$hex" == 0 ]]; then
			echo step >"$dir/$task.set"
		else
			hex_as_list "$hex" >"$dir/$task.set"
		fi
	done < <(sed -n "s/$verbose_said/\\3 \\2 \\4 \\5/p")
}

# hex_as_list HEX: the CPUs of a mask in hexadecimal, as a list
hex_as_list() {
	local k bit digit cpu=0
	for ((k = ${#1} - 1; k >= 0; k--)); do
		digit=$((16#${1:k:1}))
		for ((bit = 0; bit < 4; bit++, cpu++)); do
			(((digit >> bit & 1) == 0)) || echo "$cpu"
		done
	done | as_list
}

# list_as_hex LIST: the mask of those CPUs, as mask_cpu takes it
list_as_hex() {
	echo "obase=16; $(cpus_in "$1" | sed 's/^/2^/' | paste -sd+)" | bc | tr -d '\\\n' | sed 's/^/0x/'
}

# as_slurm_says DIR N STEP: tasks 0 to N-1 each show exactly the CPUs Slurm
# says it set for them, or STEP where it left them unbound
as_slurm_says() {
	local dir="$1" n="$2" step="$3" t want
	for ((t = 0; t < n; t++)); do
		[[ -s "$dir/$t.set" ]] || fail "Slurm did not say which mask it set for task $t: $(cat "$dir/err")"
		read -r want <"$dir/$t.set"
		[[ "$want" != step ]] || want="$step"
		check "$want" "$(<"$dir/$t")" >/dev/null
	done
	echo "# ok: each of $n tasks shows the mask Slurm says it set"
}

# one_node_cases TASKPLUGIN: srun on a cluster of one node, with that task
# plugin: tasks bound to cores, to chosen CPUs, and unbound; a binding
# outside the job step refused
one_node_cases() {
	local count whole holes kind arg options
	slurm_cluster 1 "$1"
	count=$(cores | wc -l)
	((count <= 4)) || count=4
	# Binding to chosen CPUs needs them in the job step: one task holding
	# every CPU of the node has any of them.
	whole="-n 1 -c $(slurm_hardware | sed 's/^CPUs=\([0-9]*\).*/\1/')"
	holes=$(with_holes)
	[[ -n "$holes" ]] || holes="$allowed"
	# Each case: what the tasks must show, then srun's options.
	#   cores N    N tasks, each on a core of its own
	#   verbose N  the same, each as Slurm says it bound it
	#   cpus LIST  one task, on exactly those CPUs
	#   said N     N tasks, each as Slurm says; unbound, they keep the CPUs
	#              slurmd runs on, all of this test's
	while read -r kind arg options; do
		# shellcheck disable=SC2086 # srun's options, a word each
		each_case "$kind $arg: $options" srun_case "$kind" "$arg" $options
	done <<-CASES
		cores $count -n $count --cpu-bind=cores
		verbose $count -n $count --cpu-bind=verbose,cores
		cpus ${cpus[-1]} $whole --cpu-bind=map_cpu:${cpus[-1]}
		cpus $holes $whole --cpu-bind=mask_cpu:$(list_as_hex "$holes")
		cpus $allowed $whole --cpu-bind=none
		said 2 -n 2 --cpu-bind=verbose,none
	CASES
	each_case "a binding outside the step" outside_step
	each_case "a job under salloc" under_salloc "$count"
	each_case "affinity-job run srun" run_form "$count"
}

# run_form N: affinity-job runs the job itself: N tasks bound to cores
# pass; two tasks bound to one CPU, made so on purpose, are named
run_form() {
	local job out="$tmp/run-form" status=0
	mapfile -t job < <(program_command "$(dirname "$program")/job/affinity-job" 2>/dev/null)
	run_to "$out" - on_node 1 timeout -k 5 60 "${job[@]}" --program "$program" run srun -n "$1" --cpu-bind=cores || status=$?
	sed 's/^/  /' "$out"
	((status == 0)) || fail "affinity-job run exited $status on a clean job"
	grep -qxE "$1 tasks?, 1 node, 0 faults, 0 CPUs shared" "$out" || fail "affinity-job run does not sum up a clean job"
	status=0
	run_to "$out" - on_node 1 timeout -k 5 60 "${job[@]}" --program "$program" run srun -n 2 --cpu-bind="map_cpu:${cpus[0]},${cpus[0]}" || status=$?
	sed 's/^/  /' "$out"
	((status == 1)) || fail "affinity-job run exited $status, not 1, on two tasks bound to one CPU"
	grep -qx "[^ ]* CPU ${cpus[0]}: tasks 0 1" "$out" || fail "affinity-job run does not name CPU ${cpus[0]}, which both tasks share"
	# A task killed by a signal, in place of the program: srun's own
	# failure is the job's.
	status=0
	run_to "$out" - on_node 1 timeout -k 5 60 "${job[@]}" --program "$program" run srun -n 1 sh -c 'kill -KILL $$' || status=$?
	sed 's/^/  /' "$out"
	((status == 1)) || fail "affinity-job run exited $status, not 1, on a task killed by a signal"
	grep -qx "srun: exited with status [1-9][0-9]*" "$out" || fail "affinity-job run does not name srun's exit status"
}

# under_salloc N: the verbose case as users start a job by hand, srun
# under salloc, whose own lines affinity-job passes over
under_salloc() {
	local dir="$tmp/salloc"
	mkdir -p "$dir"
	run_to "$dir/out" "$dir/err" on_node 1 timeout -k 5 60 salloc -N 1 -n "$1" srun -l --cpu-bind=verbose,cores "$program" ||
		fail "salloc failed: $(cat "$dir/err")"
	grep -q '^salloc: ' "$dir/err" || fail "salloc said nothing of its allocation: $(cat "$dir/err")"
	job_clean "$1" "$dir/err" "$dir/out"
}

# srun_case KIND ARG OPTION...: one of one_node_cases' cases
srun_case() {
	local kind="$1" arg="$2" dir
	shift 2
	dir=$(srun_ranks "$@")
	case "$kind" in
	cores) on_units "$arg" "$dir" ;;
	verbose)
		on_units "$arg" "$dir"
		as_slurm_says "$dir" "$arg" "$allowed"
		;;
	cpus) check "$arg" "$(cat "$dir/0")" ;;
	said) as_slurm_says "$dir" "$arg" "$allowed" ;;
	*) fail "unknown kind of case: $kind" ;;
	esac
}

# outside_step: binding to a CPU the step does not hold fails, and says
# why; skips where the step holds every CPU the test may use
outside_step() {
	local dir step outside
	dir=$(srun_ranks -n 1 --cpu-bind=none)
	step=$(mask_of "$(cat "$dir/0")")
	outside=$(printf '%s\n' "${cpus[@]}" | grep -vxF -f <(cpus_in "$step") | tail -n 1 || true)
	[[ -n "$outside" ]] || skip "the step holds every CPU this test may use ($step), so no binding outside it can be tried"
	echo "== srun -n 1 --cpu-bind=map_cpu:$outside, outside the step's CPUs $step"
	! run_to "$dir/out" "$dir/err" on_node 1 timeout -k 5 20 srun -l -n 1 --cpu-bind="map_cpu:$outside" "$program" ||
		fail "srun bound a task to CPU $outside, outside its step's CPUs $step"
	grep -q 'CPU binding outside of job step allocation' "$dir/err" ||
		fail "srun failed otherwise: $(cat "$dir/err")"
	[[ ! -s "$dir/out" ]] || fail "the program ran: $(cat "$dir/out")"
	echo "  $(grep -o 'CPU binding outside of job step allocation.*' "$dir/err" | head -n 1)"
}
