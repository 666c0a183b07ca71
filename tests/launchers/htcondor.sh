#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# HTCondor: a pool on one machine (its own collector, negotiator, schedd
# and startd) with one partitionable slot and ASSIGN_CPU_AFFINITY = True.
# Two vanilla jobs, request_cpus = 1 and 2, run at once, each in a
# dynamic slot of its own: each shows as many CPUs as it asked for, the
# ones the startd's log says it gave it, and the two share none.  With
# ASSIGN_CPU_AFFINITY = False, a job shows the startd's own CPUs.
# In the Debian 13 guest, whose HTCondor Debian 12 does not have.
# timeout: 400
# guest: debian13
# packages: htcondor
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
launcher_setup "$1"
need_root "starting HTCondor's daemons, whose jobs run as nobody"
need_opt_in "this test starts HTCondor's daemons"
need condor_master htcondor
((${#cpus[@]} >= 3)) || skip "two jobs of one and two CPUs need three; this test may use $allowed"

# Jobs run as nobody, who must reach the program and the jobs' folder.
chmod 755 "$tmp"
local_dir="$tmp/condor" jobs="$tmp/jobs"
mkdir -p "$local_dir"/{run,log,lock,spool,execute,cred} "$jobs"
chown -R condor:condor "$local_dir"
chmod 1777 "$jobs"
export CONDOR_CONFIG="$tmp/condor_config"
cat >"$CONDOR_CONFIG" <<-CONFIG
	CONDOR_HOST = 127.0.0.1
	NETWORK_INTERFACE = 127.0.0.1
	# A name /etc/hosts holds: a guest's own is in no table, and HTCondor
	# would ask DNS for it again and again.
	NETWORK_HOSTNAME = localhost
	# A job's /tmp is its scratch directory otherwise, which would hide a
	# program built below /tmp.
	MOUNT_UNDER_SCRATCH =
	LOCAL_DIR = $local_dir
	RUN = \$(LOCAL_DIR)/run
	LOG = \$(LOCAL_DIR)/log
	LOCK = \$(LOCAL_DIR)/lock
	SPOOL = \$(LOCAL_DIR)/spool
	EXECUTE = \$(LOCAL_DIR)/execute
	CRED_STORE_DIR = \$(LOCAL_DIR)/cred
	RELEASE_DIR = /usr
	BIN = /usr/bin
	SBIN = /usr/sbin
	LIB = /usr/lib/condor
	LIBEXEC = /usr/libexec/condor
	SHARE = /usr/share/condor
	DAEMON_LIST = MASTER COLLECTOR NEGOTIATOR SCHEDD STARTD
	ALLOW_READ = *
	ALLOW_WRITE = *
	ALLOW_ADMINISTRATOR = *
	ALLOW_DAEMON = *
	ALLOW_NEGOTIATOR = *
	SEC_DEFAULT_AUTHENTICATION_METHODS = FS
	SEC_DEFAULT_AUTHENTICATION = OPTIONAL
	SEC_DEFAULT_ENCRYPTION = OPTIONAL
	SEC_DEFAULT_INTEGRITY = OPTIONAL
	NUM_SLOTS = 1
	NUM_SLOTS_TYPE_1 = 1
	SLOT_TYPE_1 = 100%
	SLOT_TYPE_1_PARTITIONABLE = True
	ASSIGN_CPU_AFFINITY = True
	START = True
	SUSPEND = False
	PREEMPT = False
	KILL = False
	WANT_SUSPEND = False
	NEGOTIATOR_INTERVAL = 2
	NEGOTIATOR_MIN_INTERVAL = 1
	SCHEDD_INTERVAL = 2
	UPDATE_INTERVAL = 2
	MASTER_UPDATE_INTERVAL = 5
	STARTER_UPDATE_INTERVAL = 2
	CLAIM_WORKLIFE = 0
	# Nothing the test does not need, which under TCG takes minutes.
	USE_SHARED_PORT = False
	RunBenchmarks = False
	ENABLE_KERNEL_TUNING = False
	STARTD_DETECT_GPUS = false
CONFIG
echo "== $(capture condor_version | head -n 1)"
condor_master -f >"$tmp/master.out" 2>&1 &

# idle: the partitionable slot is there, unclaimed
idle() {
	[[ "$(condor_status -af Name State 2>/dev/null)" == "slot1@"*" Unclaimed" ]]
}
retry 300 idle || fail "the pool did not come up: $(tail -n 20 "$local_dir"/log/*Log)"

# A job prints the program's lines, then waits for the test's word, so
# that two of them run at once.
# shellcheck disable=SC2016 # the job's own variable
printf '#!/bin/sh\n%s\ni=0\nwhile [ ! -e %s/go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n' \
	"$program" "$jobs" >"$jobs/run.sh"
chmod 755 "$jobs/run.sh"
# submit NAME CPUS...: as nobody, a job of each request_cpus CPUS, their
# output in $jobs/NAME.PROCESS; prints the cluster's number
submit() {
	local name="$1"
	shift
	cat >"$jobs/$name.sub" <<-SUBMIT
		universe = vanilla
		executable = $jobs/run.sh
		transfer_executable = false
		should_transfer_files = NO
		request_cpus = \$(cpus)
		request_memory = 16
		output = $jobs/$name.\$(Process)
		error = $jobs/$name.\$(Process).err
		log = $jobs/$name.log
		queue cpus in ($(IFS=,; echo "$*"))
	SUBMIT
	capture setpriv --reuid=nobody --regid=nogroup --clear-groups condor_submit -terse "$jobs/$name.sub" |
		sed -n 's/^\([0-9]*\)\..*/\1/p' | head -n 1
}
# done_all: no job is left in the queue
done_all() {
	[[ -z "$(condor_q -allusers -af ClusterId 2>/dev/null)" ]]
}
# given CLUSTER PROCESS: the CPUs the startd's log says it gave the job
given() {
	sed -n "s/.*\\[$1\\.$2\\]: Setting affinity env to //p" "$local_dir/log/StartLog" | tr -d ' ' | tail -n 1
}

cluster=$(submit pinned 1 2)
# Both dynamic slots claimed at once, as condor_status shows them.
claimed() {
	(($(condor_status -af Name State 2>/dev/null | grep -c '^slot1_[0-9]*@.* Claimed$') == 2))
}
retry 180 claimed || fail "the two jobs' slots were never claimed at once: $(condor_status -af Name State Cpus)"
condor_status -af Name State Cpus | sed 's/^/  /'
touch "$jobs/go"
retry 120 done_all || fail "the jobs did not end: $(condor_q -allusers -af ClusterId ProcId JobStatus HoldReason)"

# pinned PROCESS CPUS: the job shows the CPUS it asked for, as the startd gave them
pinned() {
	local list
	list=$(given "$cluster" "$1")
	[[ -n "$list" ]] || fail "the startd's log says nothing of job $cluster.$1's CPUs"
	(($(cpus_in "$list" | wc -l) == $2)) || fail "the startd gave job $cluster.$1 CPUs $list, not $2"
	check "$list" "$(cat "$jobs/pinned.$1")"
	echo "  job $cluster.$1: CPUs $list, as StartLog says"
}
each_case "request_cpus = 1" pinned 0 1
each_case "request_cpus = 2" pinned 1 2
# apart: the two jobs' CPUs share none
apart() {
	local one two shared
	one=$(given "$cluster" 0) two=$(given "$cluster" 1)
	[[ -n "$one" && -n "$two" ]] || fail "the startd's log names CPUs '$one' and '$two' for the two jobs"
	shared=$(comm -12 <(cpus_in "$one" | sort) <(cpus_in "$two" | sort))
	[[ -z "$shared" ]] || fail "the two jobs share CPUs $(echo "$shared" | as_list)"
}
each_case --after "request_cpus = 2" "two jobs at once, no CPU shared" apart

# unpinned: with ASSIGN_CPU_AFFINITY = False, the job keeps the startd's CPUs
unpinned() {
	local startd free
	echo "ASSIGN_CPU_AFFINITY = False" >>"$CONDOR_CONFIG"
	capture condor_reconfig >/dev/null
	retry 120 idle || fail "the pool did not come back"
	free=$(submit free 1)
	retry 120 done_all || fail "the job did not end: $(condor_q -allusers -af ClusterId ProcId JobStatus HoldReason)"
	[[ -z "$(given "$free" 0)" ]] || fail "the startd pinned the job to CPUs $(given "$free" 0)"
	startd=$(awk '/^Cpus_allowed_list/ { print $2 }' "/proc/$(pgrep -x condor_startd | head -n 1)/status")
	check "$startd" "$(cat "$jobs/free.0")"
	echo "  job $free.0: the startd's CPUs, $startd"
}
each_case "ASSIGN_CPU_AFFINITY = False" unpinned
cases_done
