#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Grid Engine: a cell of the test's own, its qmaster on node1 and an
# execution host on node2 and node3 (tests/lib/nodes.sh), whose names and
# addresses agree, as Grid Engine insists.  Jobs run the program with
# qsub -sync y -b y, bound with -binding linear:1, linear:2, striding:2:2
# and explicit:0,0:0,1, and unbound; a parallel job over both hosts runs
# it through qrsh -inherit.  Each job's rows are checked against the
# binding qstat -j says it made, and against the host's CPUs.
# In the Debian 13 guest too.
# timeout: 240
# guest: debian13
# packages: gridengine-master gridengine-exec gridengine-client iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/nodes.sh
. "$(dirname "$0")/../lib/nodes.sh"
launcher_setup "$1"
need sge_qmaster gridengine-master
need sge_execd gridengine-exec
need qsub gridengine-client
need_opt_in "this test starts Grid Engine's daemons on test nodes"
need_node_cpus "Grid Engine"

export SGE_ROOT="$tmp/sge" SGE_CELL=affinity SGE_QMASTER_PORT=6444 SGE_EXECD_PORT=6445
# Debian's binaries, in a root of the test's own.
mkdir -p "$SGE_ROOT/$SGE_CELL/common" "$tmp/spool/db" "$tmp/spool/qmaster" "$tmp/spool/execd"
for dir in bin lib util utilbin; do ln -s "/var/lib/gridengine/$dir" "$SGE_ROOT/$dir"; done
sed -e 's/^admin_user .*/admin_user none/' -e "s|^spooling_params .*|spooling_params $tmp/spool/db|" \
	-e "s|^qmaster_spool_dir .*|qmaster_spool_dir $tmp/spool/qmaster|" \
	/usr/share/gridengine/default-bootstrap >"$SGE_ROOT/$SGE_CELL/common/bootstrap"
echo node1 >"$SGE_ROOT/$SGE_CELL/common/act_qmaster"
# Root's jobs may run, every execution host spools in the test's
# directory, and reports its load at once.
sed -e 's/^min_uid .*/min_uid 0/' -e 's/^min_gid .*/min_gid 0/' -e 's/^load_report_time .*/load_report_time 00:00:02/' \
	-e "s|^execd_spool_dir .*|execd_spool_dir $tmp/spool/execd|" \
	/usr/share/gridengine/default-configuration >"$tmp/configuration"
nodes_up 3
on_node 1 /usr/lib/gridengine/spoolinit berkeleydb libspoolb "$tmp/spool/db" init >/dev/null
on_node 1 /usr/lib/gridengine/spooldefaults configuration "$tmp/configuration"
on_node 1 /usr/lib/gridengine/spooldefaults complexes /usr/share/gridengine/util/resources/centry
on_node 1 /usr/lib/gridengine/spooldefaults usersets /usr/share/gridengine/util/resources/usersets
on_node 1 /usr/lib/gridengine/spooldefaults managers root
# SGE_ND: each daemon stays in the foreground, so the test's end ends it.
SGE_ND=1 start_on_node 1 "$tmp/qmaster.out" sge_qmaster
retry 60 on_node 1 qconf -sh >/dev/null 2>&1 || fail "sge_qmaster did not start: $(cat "$tmp/qmaster.out" "$tmp/spool/qmaster/messages" 2>/dev/null | tail -n 5)"
on_node 1 qconf -ah node1,node2,node3 >/dev/null
on_node 1 qconf -as node1,node2,node3 >/dev/null
for k in 2 3; do
	SGE_ND=1 start_on_node "$k" "$tmp/execd-$k.out" sge_execd
done

# qconf's editor: the sed expression in $EDIT applied to the file it opens.
# shellcheck disable=SC2016 # the editor's variables, not ours
printf '#!/bin/sh\nexec sed -i -e "$EDIT" "$1"\n' >"$tmp/edit"
chmod +x "$tmp/edit"
qconf_edit() {
	EDIT="$1" EDITOR="$tmp/edit" on_node 1 qconf "${@:2}" >/dev/null
}
# shellcheck disable=SC2016 # Grid Engine's $round_robin
qconf_edit 's/^allocation_rule .*/allocation_rule $round_robin/; s/^control_slaves .*/control_slaves TRUE/; s/^job_is_first_task .*/job_is_first_task FALSE/; s/^slots .*/slots 99/' -ap pe2
# No load stops the queue: the machine's other work is the test nodes'.
qconf_edit "s/^hostlist .*/hostlist node2 node3/; s/^slots .*/slots ${#cpus[@]}/; s/^pe_list .*/pe_list pe2/; s/^load_thresholds .*/load_thresholds NONE/" -aq all.q
# A job starts as soon as it is submitted, not at the next of the
# scheduler's rounds, 15 s apart.
qconf_edit 's/^schedule_interval .*/schedule_interval 0:0:1/; s/^flush_submit_sec .*/flush_submit_sec 1/; s/^flush_finish_sec .*/flush_finish_sec 1/' -msconf
up() {
	(($(on_node 1 qhost -h node2,node3 | awk '$4 ~ /^[0-9]+$/' | wc -l) == 2))
}
retry 60 up || fail "the execution hosts did not come up: $(tail -n 5 "$tmp"/execd-*.out "$tmp"/spool/execd/*/messages 2>/dev/null)"
on_node 1 qhost


# socket_cores S: the cores of the S-th socket, by the kernel's numbers
# in order, a list of CPUs a line, in order of their first CPU
socket_cores() {
	local id cpu
	id=$(cat /sys/devices/system/cpu/cpu*/topology/physical_package_id | sort -n -u | sed -n "$(($1 + 1))p")
	for cpu in $(cpus_in "$(socket_cpus "$id")"); do siblings "$cpu"; done | sort -u -t, -k1,1n
}
# bound_cpus TOPOLOGY: the CPUs that a topology string of qstat's marks
# bound: S a socket, C a core, T a thread, in lower case where bound
bound_cpus() {
	local topology="$1" i letter s=-1 c=-1 t=-1 cores=()
	for ((i = 0; i < ${#topology}; i++)); do
		letter=${topology:i:1}
		case "$letter" in
		[Ss]) s=$((s + 1)) c=-1 && mapfile -t cores < <(socket_cores "$s") ;;
		[Cc]) c=$((c + 1)) t=-1 ;;&
		c) [[ "$topology" == *[Tt]* ]] || cpus_in "${cores[c]}" ;;
		[Tt]) t=$((t + 1)) ;;&
		t) cpus_in "${cores[c]}" | sed -n "$((t + 1))p" ;;
		esac
	done | sort -n | as_list
}

# job NAME QSUB_OPTION... -- COMMAND: runs COMMAND, the program or what
# runs it, as a job, and after it, while the job still runs, qstat -j,
# once execd has told qmaster the binding it made (for 30 s at most);
# prints the job's output
job() {
	local name="$1" options=() command=()
	# shellcheck disable=SC2016 # the job's variables
	local said='i=0; while [ $i -lt 30 ] && qstat -j $JOB_ID | grep -q "^binding: *set" && qstat -j $JOB_ID | grep -q "^binding *1: *NONE"; do i=$((i + 1)); sleep 1; done'
	shift
	split_at_dashes options command "$@"
	echo "== qsub -sync y -b y -shell no ${options[*]}" >&2
	on_node 1 timeout -k 5 60 qsub -sync y -b y -shell no -V -N "$name" -o "$tmp/$name.out" -e "$tmp/$name.err" "${options[@]}" \
		sh -c "${command[*]}; $said; qstat -j \$JOB_ID" >&2 || fail "the job $name failed: $(cat "$tmp/$name.err" 2>/dev/null)"
	[[ ! -s "$tmp/$name.err" ]] || fail "the job $name wrote on standard error: $(cat "$tmp/$name.err")"
	cat "$tmp/$name.out" >&2
	cat "$tmp/$name.out"
}

# bound_job NAME WANT OPTION...: a job with qsub's OPTIONs, whose rows
# show WANT of the cores qstat -j says it bound: all, or first, the first
# of them alone.  Unbound, a job keeps the CPUs execd has, this test's.
bound_job() {
	local name="$1" want="$2" out topology list
	shift 2
	out=$(job "$name" "$@" -- "$program")
	topology=$(sed -n 's/^binding *1: *//p' <<<"$out")
	case "$topology" in
	NONE) list="$allowed" ;;
	*) list=$(bound_cpus "$topology") ;;
	esac
	[[ -n "$list" ]] || fail "qstat -j says of the binding: '$topology'"
	[[ "$want" == all ]] || list=${list%%,*}
	check "$list" "$(head -n 4 <<<"$out")"
	echo "  qstat -j: ${topology:-nothing}"
}
# striding NAME WANT OPTION...: bound_job, for a stride of two over two
# cores, which needs three.  Debian's 8.1.9 binds a striding job to the
# first core of those qstat names.
striding() {
	need_cores 3
	bound_job "$@"
}

k=0
while read -r want options; do
	k=$((k + 1))
	# shellcheck disable=SC2086 # qsub's options, a word each
	each_case "${options:-unbound}" bound_job "case$k" "$want" $options
done <<-CASES
	all
	all -binding linear:1
	all -binding linear:2
	all -binding explicit:0,0:0,1
CASES
each_case "-binding striding:2:2" striding stride first -binding striding:2:2

# A parallel job of a slot on each host: the program in the job itself,
# then a task on each host through qrsh -inherit, each line tagged.
# Unbound, each keeps execd's CPUs.  Bound, the job shows the cores qstat
# -j names, and each task one core, which its host's execd chose.
# shellcheck disable=SC2016 # the job's variables
tasks="$program"' | sed "s/^/job: /"; for host in $(cut -d" " -f1 "$PE_HOSTFILE"); do qrsh -inherit "$host" '"$program"' | sed "s/^/$host: /"; done'
# parallel NAME OPTION...: the parallel job, each of its hosts' lines
parallel() {
	local name="$1" out topology who lines list
	shift
	out=$(job "$name" -pe pe2 2 "$@" -- "$tasks")
	topology=$(sed -n 's/^binding *1: *//p' <<<"$out")
	for who in job node2 node3; do
		lines=$(sed -n "s/^$who: //p" <<<"$out")
		if (($# == 0)); then
			list="$allowed"
		elif [[ "$who" == job ]]; then
			list=$(bound_cpus "$topology")
		else
			list=$(siblings "$(mask_of "$lines" | cut -d, -f1)")
		fi
		check "$list" "$lines" >/dev/null
		echo "  $who on $list"
	done
}
each_case "-pe pe2 2" parallel pe1
each_case "-pe pe2 2 -binding linear:1" parallel pe2 -binding linear:1
# The document's sample, in the directory it names, with the program
# installed on the execution hosts.
mkdir -p "$tmp/bin"
for k in 2 3; do
	on_node "$k" mount -n --bind "$tmp/bin" /usr/local/bin
done
document_samples "$tmp" on_node 1
cases_done
