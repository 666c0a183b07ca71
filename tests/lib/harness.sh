# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The harness every shell test sources: skipping, running the program and
# checking what it printed.  Sourcing it defines functions and sets
# inherit_errexit, so that a failure inside $(...) ends the test too.  The
# contract is in tests/README.md.
shopt -s inherit_errexit
# architecture ARCH COLUMN and the rest of the table's reader
# shellcheck source=cmake/architectures.sh
. "${BASH_SOURCE[0]%/*}/../../cmake/architectures.sh"
# records and document_records, the records' and the documents' reader
# shellcheck source=tests/lib/records.sh
. "${BASH_SOURCE[0]%/*}/records.sh"
# document_samples, which runs and compares a document's samples
# shellcheck source=tests/lib/samples.sh
. "${BASH_SOURCE[0]%/*}/samples.sh"

# skip WHY, fail WHY: end the test, with 77 or 1 and the reason on
# standard error, which no $(...) swallows
skip() {
	outcome 77 "SKIP: $*"
}

fail() {
	outcome 1 "FAIL: $*"
}

# outcome STATUS REASON: the test's outcome, from wherever it is called;
# inside a case of a table (each_case), the case's.  Under the runner (tests/lib/isolate.sh) the first one is recorded where the
# runner reads it, and the runner's process that leads the test ends it
# at once: a subshell's exit alone would be lost in a condition, an
# argument or a background job.
outcome() {
	local line="$1 ${2%%$'\n'*}"
	echo "$2" >&2
	if [[ -n "${AFFINITY_CASE_OUTCOME:-}" ]]; then
		(set -o noclobber; echo "$line" >"$AFFINITY_CASE_OUTCOME") 2>/dev/null || true
		kill -USR1 ${AFFINITY_CASE_BODY:+"$AFFINITY_CASE_BODY"} "$AFFINITY_CASE_LEADER" 2>/dev/null || true
	elif [[ -n "${AFFINITY_OUTCOME:-}" ]]; then
		# A skip before the first case skips the test as TAP says, in a line
		# the runner prints: this process's standard output may be a $(...).
		if (set -o noclobber; echo "$line" >"$AFFINITY_OUTCOME") 2>/dev/null &&
			(($1 == 77)) && [[ -z "$(case_records name 2>/dev/null)" ]]; then
			echo "1..0 # SKIP ${line#* SKIP: }" >"$AFFINITY_OUTCOME.tap"
		fi
		kill -USR1 "$AFFINITY_LEADER" 2>/dev/null || true
	fi
	exit "$1"
}

# --- case tables ---
# A table's every case runs, and prints one line, as the kernel's
# selftests do: "ok N NAME", "not ok N NAME # WHY" or "ok N NAME # SKIP
# WHY".  cases_done, every test's ending, then prints TAP's plan and
# fails, naming each case that failed; the runner puts "# " before every
# other line of standard output, so that prove reads it as TAP.

# each_case [--after CASE] NAME COMMAND...: COMMAND as the case NAME.  A
# skip or a failure inside it, from anywhere, ends the case, not the test;
# so does a command that fails under errexit.  With --after, a case that
# depends on CASE skips, naming it, unless CASE passed.
each_case() {
	local after="" name status=0 line why n
	if [[ "$1" == --after ]]; then
		after="$2"
		shift 2
	fi
	name="$1"
	shift
	mkdir -p "$tmp/cases"
	[[ -f "$tmp/cases/results" ]] || printf 'result\tname\n' >"$tmp/cases/results"
	n=$(($(case_records name | wc -l) + 1))
	if [[ -n "$after" ]] && ! case_records name result=pass | grep -qxF "$after"; then
		case_result "$n" skip "$name" "it needs case $after, which did not pass"
		return 0
	fi
	rm -f "$tmp/cases/outcome"
	(
		export AFFINITY_CASE_OUTCOME="$tmp/cases/outcome" AFFINITY_CASE_LEADER="$BASHPID"
		# The case is a process group of its own, which its outcome ends at
		# once: a trap alone waits for the command in the foreground.  The
		# body's own trap ends it before its next command, though the
		# leader's kill comes later.
		trap '[[ -z "${body:-}" ]] || kill -KILL -- "-$body" 2>/dev/null; exit 1' USR1
		set -m
		(
			set +m
			export AFFINITY_CASE_BODY="$BASHPID"
			trap 'exit 1' USR1
			"$@"
		) &
		body=$!
		set +m
		wait "$body"
	) </dev/null &
	wait "$!" || status=$?
	why="exited $status"
	if [[ -s "$tmp/cases/outcome" ]]; then
		line=$(<"$tmp/cases/outcome")
		status=${line%% *} why=${line#* }
		why=${why#*: }
	fi
	case "$status" in
	0) case_result "$n" pass "$name" ;;
	77) case_result "$n" skip "$name" "$why" ;;
	*) case_result "$n" fail "$name" "$why" ;;
	esac
}

# case_records FIELD[,FIELD...] [NAME=VALUE...]: the table's results so
# far, a record each (records): its result (pass, skip, fail) and name
case_records() {
	[[ -n "${tmp:-}" && -f "$tmp/cases/results" ]] || return 0
	records "$tmp/cases/results" "$@"
}

# case_result N RESULT NAME [WHY]: the case's line, and its record
case_result() {
	printf '%s\t%s\n' "$2" "$3" >>"$tmp/cases/results"
	case "$2" in
	pass) echo "ok $1 $3" ;;
	skip) echo "ok $1 $3 # SKIP $4" ;;
	fail) echo "not ok $1 $3 # $4" ;;
	esac
}

# cases_done: the end of every test's table: it fails where the table ran
# no case, fails naming every case that failed, and skips where every
# case skipped
cases_done() {
	local failed ran=0
	# TAP's plan, which may follow the results.
	ran=$(case_records name | wc -l)
	echo "1..$ran"
	((ran > 0)) || fail "the table ran no case"
	failed=$(case_records name result=fail | awk '{ printf "%s%s", (NR > 1 ? ", " : ""), $0 }')
	[[ -z "$failed" ]] || fail "cases failed: $failed"
	[[ -n "$(case_records name result=pass)" ]] || skip "every case skipped"
}

# cpuset_cgroup: a cpuset cgroup of the test's own, named after it, which
# the runner removes, below the root of the cpuset hierarchy (v1) or the
# unified one; prints its directory and the file a process joins it by.
# Where the root hands no cpuset to its children, the test needs the
# opt-in to enable it (it shares cgroup-root, which the runner puts back).
cpuset_cgroup() {
	local parent procs
	need_root "making a cpuset cgroup"
	if [[ -f /sys/fs/cgroup/cpuset/cpuset.cpus ]]; then
		parent=/sys/fs/cgroup/cpuset procs=tasks
	elif grep -qw cpuset /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
		parent=/sys/fs/cgroup procs=cgroup.procs
		if ! grep -qw cpuset "$parent/cgroup.subtree_control"; then
			need_opt_in "the root cgroup does not hand cpuset to its children, and enabling it changes this machine"
			echo +cpuset >"$parent/cgroup.subtree_control"
		fi
	else
		skip "no cpuset cgroup hierarchy is mounted"
	fi
	mkdir "$parent/$AFFINITY_NAME"
	cat "$parent/cpuset.mems" >"$parent/$AFFINITY_NAME/cpuset.mems" 2>/dev/null || true
	echo "$parent/$AFFINITY_NAME $procs"
}

# as_test DIR BUDGET LIBRARY BODY: BODY as a test's script that has
# sourced tests/lib/LIBRARY, run through the runner as CTest runs a test,
# for BUDGET seconds, with the program as its $1; its standard output in
# DIR/out, its error in DIR/err and the runner's exit status in DIR/status
as_test() {
	local dir="$1" lib status=0
	lib="$(cd "${BASH_SOURCE[0]%/*}" && pwd)"
	printf '%s\n' '#!/usr/bin/env bash' 'set -euo pipefail' ". '$lib/$3'" "$4" >"$dir/body.sh"
	run_to "$dir/out" "$dir/err" bash "$lib/isolate.sh" "$2" "$dir/body.sh" "$program" || status=$?
	echo "$status" >"$dir/status"
}

# need COMMAND PACKAGE: skip unless COMMAND is installed
need() {
	command -v "$1" >/dev/null || skip "$1 is not installed (apt-get install $2)"
}

# need_root WHY: skip unless the test runs as root in namespaces of its own
# (tests/lib/isolate.sh); root of a user namespace is not root of the machine
need_root() {
	case "${AFFINITY_ISOLATION:-}" in
	root) ;;
	user) skip "$1 needs root; this test is root of a user namespace only" ;;
	*) skip "$1 needs root, in namespaces of its own (tests/lib/isolate.sh)" ;;
	esac
}

# Tests that start daemons or change the machine (the runner puts it back)
# run only when the user asks for them.
need_opt_in() {
	[[ "${AFFINITY_SYSTEM_TESTS:-}" == 1 ]] ||
		skip "$1; set AFFINITY_SYSTEM_TESTS=1 to run it"
}

# runs_here PROGRAM: whether this machine runs PROGRAM, which it does not
# for another architecture's build unless a binfmt handler is registered
runs_here() {
	local status=0
	"$1" </dev/null >/dev/null 2>&1 || status=$?
	((status != 126))
}

need_runnable() {
	runs_here "$1" || skip "this machine does not run $1, a build for another architecture"
}

# need_static PROGRAM: skip unless PROGRAM needs nothing at run time, as in
# an image that holds it alone
need_static() {
	[[ "$(readelf -lW "$1")" != *"program interpreter"* ]] ||
		skip "an image of the program alone needs the static build; this one is shared"
}

# setup PROGRAM: the test's directory ($tmp, in its private TMPDIR), the
# program, and the CPUs it may use ($allowed as a list, $cpus one by one)
setup() {
	program="$1"
	tmp=$(mktemp -d)
	allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
	mapfile -t cpus < <(cpus_in "$allowed")
}

# launcher_setup PROGRAM: setup, for a test that runs the program, which
# this machine must be able to run
launcher_setup() {
	setup "$1"
	need_runnable "$program"
}

# emulated_setup PROGRAM: setup, for a test that runs the program alone
# under a launcher, which binds the build's user-mode emulator running it
# (AFFINITY_EMULATOR) where this machine does not run the program itself
emulated_setup() {
	setup "$1"
	runs_here "$program" || [[ -n "${AFFINITY_EMULATOR:-}" ]] || need_runnable "$program"
}

# program_command [PROGRAM]: what runs PROGRAM (the program, for
# emulated_setup's test), a word a line: it, or the emulator and it
program_command() {
	local path="${1:-$program}"
	if ! runs_here "$path"; then
		echo "note: $path runs under $AFFINITY_EMULATOR" >&2
		echo "$AFFINITY_EMULATOR"
	fi
	echo "$path"
}

# succeeds COMMAND...: whether COMMAND exits 0, its output discarded: a
# probe for a condition, which never ends the test as a helper that fails
# would
succeeds() {
	run_to /dev/null /dev/null "$@"
}

# split_at_dashes BEFORE AFTER ARG...: the ARGs before the first "--"
# into the array named BEFORE, those after it into AFTER (none where no
# "--" stands)
split_at_dashes() {
	local -n before_dashes="$1" after_dashes="$2"
	local k=0 arg
	shift 2
	for arg in "$@"; do
		[[ "$arg" != -- ]] || break
		k=$((k + 1))
	done
	# shellcheck disable=SC2034 # the caller's arrays
	before_dashes=("${@:1:k}") after_dashes=("${@:k+2}")
}

# copy_at_paths ROOT FILE...: each FILE into ROOT, at its own path
copy_at_paths() {
	local root="$1" file
	shift
	for file in "$@"; do
		mkdir -p "$root$(dirname "$file")"
		cp -L "$file" "$root$file"
	done
}

# libraries_of PROGRAM: the shared libraries it loads, a path a line;
# none for a static one
libraries_of() {
	{ ldd "$1" 2>/dev/null || true; } | grep -o '/[^ ]*' || true
}

# cache_value BUILD NAME: the value of NAME in BUILD's CMake cache
cache_value() {
	sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# test_header BUILD SCRIPT KEY: what SCRIPT's header says of KEY, as
# configuring BUILD read and checked it (tests/headers.cmake), a value a
# line: a header line's words, or what follows from them (budget,
# releases, smp, nodes); SCRIPT is its path in the source tree
# (tests/launchers/x.sh)
test_header() {
	records "$1/tests/headers" value script="$2" key="$3"
}

# retry SECONDS COMMAND...: COMMAND until it succeeds, for at most SECONDS
retry() {
	local end=$((SECONDS + $1))
	shift
	until "$@"; do
		((SECONDS < end)) || return 1
		sleep 0.1
	done
}

# private PATH: what the test writes to the fixed place PATH is its own,
# and goes with its mount namespace: a tmpfs over PATH, or where PATH does
# not exist, an overlay on its nearest directory that does; once a path
private() {
	local path="$1" above
	! grep -qxF "$path" "$tmp/private" 2>/dev/null || return 0
	echo "$path" >>"$tmp/private"
	if [[ -d "$path" ]]; then
		mount -t tmpfs tmpfs "$path"
		return
	fi
	above=$(dirname "$path")
	while [[ ! -d "$above" ]]; do above=$(dirname "$above"); done
	# One overlay a directory makes everything new below it private.
	[[ ! -d "$tmp/overlay$above" ]] || return 0
	case "$program/" in
	"$above"/*) skip "an overlay on $above, for $path, would hide the program under test" ;;
	esac
	mkdir -p "$tmp/overlay$above/upper" "$tmp/overlay$above/work"
	mount -t overlay overlay \
		-o "lowerdir=$above,upperdir=$tmp/overlay$above/upper,workdir=$tmp/overlay$above/work" "$above"
}

# --- running the program and checking its output ---

# run_to OUT ERR COMMAND...: COMMAND's exit status, its standard output in
# the file OUT and its standard error in ERR ("-": in OUT too).  It runs in
# the background so that an interrupt ends the test at once: a command in
# the foreground, or one whose output a command substitution reads, would
# keep the test waiting until it ended by itself.  Bound what may hang
# with `timeout -k`.  It reads nothing: a launcher that reads its standard
# input would take a table of cases the caller reads from it.
run_to() {
	local out="$1" err="$2" child
	shift 2
	if [[ "$err" == - ]]; then
		"$@" </dev/null >"$out" 2>&1 &
	else
		"$@" </dev/null >"$out" 2>"$err" &
	fi
	child=$!
	wait "$child"
}

# capture COMMAND...: COMMAND's standard output; it must exit 0 and write
# nothing on standard error
capture() {
	local out err status=0
	out=$(mktemp -p "$tmp") err=$(mktemp -p "$tmp")
	run_to "$out" "$err" "$@" || status=$?
	if ((status != 0)) || [[ -s "$err" ]]; then
		fail "$* exited $status; standard error: $(cat "$err")"
	fi
	cat "$out"
	rm -f "$out" "$err"
}

# The helpers on CPU lists and rows use the shell's builtins alone: every
# command started under TCG, in a guest, is slow.

# cpus_in LIST: "0-2,5" -> one CPU a line
cpus_in() {
	local item items k
	IFS=, read -ra items <<<"$1"
	for item in "${items[@]}"; do
		for ((k = ${item%-*}; k <= ${item#*-}; k++)); do echo "$k"; done
	done
}

# as_list: CPUs on standard input, one a line -> "0,1,2"
as_list() {
	local cpu list=""
	while read -r cpu; do list+="${list:+,}$cpu"; done
	echo "$list"
}

# in_list CPU LIST: whether LIST holds CPU
in_list() {
	local item items
	IFS=, read -ra items <<<"$2"
	for item in "${items[@]}"; do
		((${item%-*} <= $1 && $1 <= ${item#*-})) && return 0
	done
	return 1
}

# report_for: CPUs on standard input -> the three lines after the first
report_for() {
	local digits=() cpu d
	for cpu in {0..47}; do digits[cpu]=0; done
	while read -r cpu; do
		if ((cpu < 48)); then digits[cpu]=1; fi
	done
	d=$(printf '%s' "${digits[@]}")
	printf 'CPU affinity found: \n%s %s\n%s %s\n' "${d:0:12}" "${d:12:12}" "${d:24:12}" "${d:36:12}"
}

# check LIST OUTPUT: the whole output of one run that may use the CPUs in
# LIST: its first line names one of them, its rows show exactly them
check() {
	local list="$1" out="$2" first rest=""
	first=${out%%$'\n'*}
	if ! [[ "$first" =~ ^running\ on\ CPU\ ([0-9]+)$ ]] || ! in_list "${BASH_REMATCH[1]}" "$list"; then
		fail "told $list, first line: $first"
	fi
	[[ "$out" != *$'\n'* ]] || rest=${out#*$'\n'}
	while [[ "$rest" == *$'\n' ]]; do rest=${rest%$'\n'}; done
	[[ "$rest" == "$(cpus_in "$list" | report_for)" ]] ||
		fail "told $list, printed:"$'\n'"$out"
	echo "# ok: $list"
}

# mask_of OUTPUT: the CPUs its rows show, as a list
mask_of() {
	local lines digits k
	mapfile -t lines <<<"$1"
	digits="${lines[2]:-}${lines[3]:-}"
	digits=${digits// /}
	for ((k = 0; k < ${#digits}; k++)); do
		[[ "${digits:k:1}" != 1 ]] || echo "$k"
	done | as_list
}

# job_clean N ARG...: the build's affinity-job on the job of N tasks that
# the ARGs name (its output files, a topology) finds no fault and no CPU
# two tasks of a node share; prints what it said
job_clean() {
	local n="$1" job status=0
	shift
	mapfile -t job < <(program_command "$(dirname "$program")/job/affinity-job" 2>/dev/null)
	run_to "$tmp/job.out" - "${job[@]}" --tasks "$n" "$@" || status=$?
	sed 's/^/  affinity-job: /' "$tmp/job.out"
	((status == 0)) || fail "affinity-job exited $status on the job of $n tasks"
	grep -qxE "$n tasks?, .* 0 faults, 0 CPUs shared" "$tmp/job.out" || fail "affinity-job does not sum up $n tasks, no fault"
}

# launch_ranks SED COMMAND...: runs COMMAND, a launcher that tags each line
# of its standard output with its rank as the sed expression SED reads
# (by_rank); it must exit 0.  Prints a directory that holds its standard
# output (out), its error (err) and each rank's lines (R); both go to
# standard error too, for the test's log.
launch_ranks() {
	launch_ranks_again '' "$@"
}

# launch_ranks_again RACE SED COMMAND...: launch_ranks, but a launch that
# fails with the extended regular expression RACE on its standard error, a
# known race of the launcher's own, is tried again, three tries in all
launch_ranks_again() {
	local race="$1" tag="$2" dir status try
	shift 2
	for try in 1 2 3; do
		dir=$(mktemp -d -p "$tmp")
		echo "== $*" >&2
		status=0
		run_to "$dir/out" "$dir/err" "$@" || status=$?
		cat "$dir/out" "$dir/err" >&2
		if ((status == 0)) || [[ -z "$race" ]] || ! grep -qE "$race" "$dir/err"; then
			break
		fi
		echo "note: try $try met the launcher's own race ($race)" >&2
	done
	((status == 0)) || fail "$* exited with status $status"
	by_rank "$dir" "$tag" <"$dir/out"
	echo "$dir"
}

# by_rank DIR SED [SUFFIX]: each line of standard input that the sed
# expression SED turns into "RANK<tab>TEXT" adds TEXT to the file DIR/RANK
# (DIR/RANK.SUFFIX, with a SUFFIX): a launcher's tagged output, rank by rank
by_rank() {
	local dir="$1" expr="$2" suffix="${3:+.$3}" rank text
	mkdir -p "$dir"
	sed -n "$expr" | while IFS=$'\t' read -r rank text; do
		printf '%s\n' "$text" >>"$dir/$rank$suffix"
	done
}

# The tags of the launchers' outputs, as by_rank takes them, for the
# scripts that source this.  Open MPI 5.0 puts a space after its tag, 4.1
# none.
# shellcheck disable=SC2034
tag_ompi='s/^\[[0-9]*,\([0-9]*\)\]<stdout>: \{0,1\}/\1\t/p'
# shellcheck disable=SC2034
tag_hydra='s/^\[\([0-9]*\)\] /\1\t/p'
# shellcheck disable=SC2034
tag_srun='s/^ *\([0-9]*\): /\1\t/p'

# with_holes: every other allowed CPU, as a list, where there are three or
# more; else nothing
with_holes() {
	local k
	((${#cpus[@]} >= 3)) || return 0
	for ((k = 0; k < ${#cpus[@]}; k += 2)); do echo "${cpus[k]}"; done | as_list
}

# a_range N: the first N CPUs in a row that the test may use, as "A-B";
# nothing where it has no such run
a_range() {
	local k
	for ((k = 0; k + $1 - 1 < ${#cpus[@]}; k++)); do
		if ((cpus[k + $1 - 1] - cpus[k] == $1 - 1)); then
			echo "${cpus[k]}-${cpus[k + $1 - 1]}"
			return
		fi
	done
}

# cpu_lists: what to tell a launcher, a list a line: the first and the last
# allowed CPU alone, all of them, and a list with holes where there is one
cpu_lists() {
	printf '%s\n' "${cpus[0]}" "${cpus[-1]}" "$allowed"
	with_holes
}

# each_cpu_list COMMAND...: a case for each list of cpu_lists, named
# after it, that runs COMMAND... LIST; where the test has no list with
# holes, that case skips
each_cpu_list() {
	local list
	for list in $(cpu_lists); do each_case "CPUs $list" "$@" "$list"; done
	[[ -n "$(with_holes)" ]] || each_case "CPUs with holes" skip "a list with holes needs three CPUs; this test may use $allowed"
}

# --- cores ---

# siblings CPU: all the CPUs of that CPU's core, allowed or not, as a list
siblings() {
	local list
	read -r list <"/sys/devices/system/cpu/cpu$1/topology/thread_siblings_list"
	cpus_in "$list" | as_list
}

# need_sockets: skip unless this machine has two sockets or more and the
# test may use every CPU of them; the test's guest.NAME runs it on two
need_sockets() {
	local cpu=/sys/devices/system/cpu
	(($(sort -u $cpu/cpu*/topology/physical_package_id | wc -l) >= 2)) ||
		skip "this machine has one socket; guest.$(basename "$0" .sh).* run these cases on two"
	[[ "$allowed" == "$(cat $cpu/online)" ]] ||
		skip "the test may use CPUs $allowed, not the node's every CPU ($(cat $cpu/online))"
}

# need_cores N: skip unless the test may use N cores or more
need_cores() {
	local have
	have=$(cores | wc -l)
	((have >= $1)) || skip "it needs $1 cores; this test may use $have ($allowed)"
}

# cpuset_cpus: the CPUs this process's cpuset cgroup gives it, as a list
# (the v1 cpuset hierarchy's, else the unified one's), or the online CPUs
# where neither limits them
cpuset_cpus() {
	local path file
	path=$(sed -n 's/^[0-9]*:cpuset:\(.*\)$/\1/p' /proc/self/cgroup)
	if [[ -n "$path" ]]; then
		file="/sys/fs/cgroup/cpuset${path%/}/cpuset.effective_cpus"
	else
		path=$(sed -n 's/^0::\(.*\)$/\1/p' /proc/self/cgroup)
		file="/sys/fs/cgroup${path%/}/cpuset.cpus.effective"
	fi
	# A cgroup's files have no size to test.
	if [[ -f "$file" ]]; then
		cat "$file"
	else
		cat /sys/devices/system/cpu/online
	fi
}

# whole_cpuset: whether this test's cpuset cgroup gives it every online
# CPU, as it does where no job's or container's cpuset holds it
whole_cpuset() {
	[[ "$(cpus_in "$(cpuset_cpus)" | as_list)" == "$(cpus_in "$(cat /sys/devices/system/cpu/online)" | as_list)" ]]
}

# need_node_cpus LAUNCHER: skip unless whole_cpuset: LAUNCHER binds from
# the node's CPUs, and the kernel refuses a binding the cgroup forbids; a
# mask alone (taskset) it allows
need_node_cpus() {
	whole_cpuset ||
		skip "$1 binds from the node's CPUs, $(cat /sys/devices/system/cpu/online), and this test's cpuset cgroup gives it $(cpuset_cpus)"
}

# socket_cpus ID: the CPUs of the socket the kernel numbers ID, as a list
socket_cpus() {
	local dir
	for dir in /sys/devices/system/cpu/cpu[0-9]*/topology; do
		if [[ "$(cat "$dir/physical_package_id")" == "$1" ]]; then
			cat "$dir/package_cpus_list"
			return
		fi
	done
	fail "the kernel has no socket $1"
}

# cores_first LIST: the CPUs of LIST, a line each, every core's first
# thread before any core's second, as tools that number "physical cores
# first" count them
cores_first() {
	local cpu rank
	for cpu in $(cpus_in "$1"); do
		rank=$(cpus_in "$(siblings "$cpu")" | grep -nx "$cpu" | cut -d: -f1)
		echo "$rank $cpu"
	done | sort -n -k1,1 -k2,2 | cut -d' ' -f2
}

# cores: the distinct cores among the allowed CPUs, the allowed CPUs of
# each as a list, one a line
cores() {
	local cpu
	for cpu in "${cpus[@]}"; do
		comm -12 <(cpus_in "$(siblings "$cpu")" | sort) <(printf '%s\n' "${cpus[@]}" | sort) |
			sort -n | as_list
	done | sort -u -t, -k1,1n
}

# on_units N DIR [UNIT...]: ranks 0 to N-1, rank R's lines in DIR/R and
# its node in DIR/R.node (localhost without it), each show exactly the CPUs
# of one of the UNITs (lists; with none given, one core) and a first line
# naming one of them, and no two on a node show the same unit
on_units() {
	local n="$1" dir="$2" r lines mask host seen=" "
	shift 2
	for ((r = 0; r < n; r++)); do
		[[ -s "$dir/$r" ]] || fail "rank $r printed nothing"
		lines=$(<"$dir/$r")
		mask=$(mask_of "$lines")
		if (($#)); then
			printf '%s\n' "$@" | grep -xF "$mask" >/dev/null || fail "rank $r runs on CPUs '$mask', not one of: $*"
		else
			[[ "$mask" == "$(siblings "${mask%%,*}")" ]] || fail "rank $r runs on CPUs '$mask', not a core"
		fi
		check "$mask" "$lines" >/dev/null
		host=localhost
		[[ ! -f "$dir/$r.node" ]] || read -r host <"$dir/$r.node"
		[[ "$seen" != *" $host:$mask "* ]] || fail "two ranks on CPUs $mask of $host"
		seen+="$host:$mask "
	done
	echo "# ok: $n ranks, each on a unit of its own"
}

# cpack_setting BUILD NAME: the value of CPack's setting NAME in BUILD
cpack_setting() {
	sed -n "s/^set($2 \"\(.*\)\")$/\1/p" "$1/CPackConfig.cmake"
}

# build_arch BUILD: the build's architecture, as Debian, the image and the
# guests name it (amd64, arm64)
build_arch() {
	cpack_setting "$1" CPACK_DEBIAN_PACKAGE_ARCHITECTURE
}

# elf_for FILE ARCH: whether FILE's ELF header is that of a program for
# the Debian architecture ARCH: the machine, class and byte order its line
# of cmake/architectures.txt gives
elf_for() {
	local want bytes class data machine
	want=$(architecture "$2" elf)
	# e_ident: the magic, then the class (1: 32-bit, 2: 64-bit) and byte order
	# (1: LSB, 2: MSB); e_machine is the 16-bit word at offset 18, in that order.
	read -ra bytes < <(od -An -tx1 -v -w20 -N20 "$1")
	((${#bytes[@]} == 20)) && [[ "${bytes[*]:0:4}" == "7f 45 4c 46" ]] || return 1
	case "${bytes[4]}" in
	01) class=32 ;;
	02) class=64 ;;
	*) return 1 ;;
	esac
	case "${bytes[5]}" in
	01) data=LSB machine=$((16#${bytes[19]}${bytes[18]})) ;;
	02) data=MSB machine=$((16#${bytes[18]}${bytes[19]})) ;;
	*) return 1 ;;
	esac
	[[ "$machine:$class:$data" == "$want" ]]
}

# build_options BUILD: the options BUILD was configured with, for cmake, a
# word a line, so that a build made from them is of the same kind
build_options() {
	local toolchain target option
	toolchain=$(cache_value "$1" CMAKE_TOOLCHAIN_FILE)
	target=$(cache_value "$1" AFFINITY_ARCH)
	[[ -z "$toolchain" ]] || printf '%s\n' --toolchain "$toolchain"
	[[ -z "$target" ]] || echo "-DAFFINITY_ARCH=$target"
	for option in AFFINITY_LIBC AFFINITY_STATIC AFFINITY_SANITIZE AFFINITY_WERROR; do
		echo "-D$option=$(cache_value "$1" "$option")"
	done
}

# build_version BUILD: the version project() gives the build
build_version() {
	cache_value "$1" CMAKE_PROJECT_VERSION
}
