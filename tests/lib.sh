# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The harness the test scripts share; sourced, not run.  Sourcing it only
# defines functions and the traps.  A script calls `setup PROGRAM` first;
# from then on the harness owns the test's lifecycle:
#
#   tmp      the test's own directory, removed at the end
#   program  the program under test
#   allowed  the CPUs this test may use, as a list ("0-3,8"); cpus: one by one
#   on_exit COMMAND...   undo something the test just made or changed
#
# Every process the test starts, however it detaches, is born in a cgroup
# of the test's own.  However the script ends (success, failure, skip,
# signal, or its budget running out), the end stops every such process,
# then runs the on_exit commands in reverse order.  A script that cannot
# run exits 77, which CTest counts as skipped, and says why.

# An interrupted test exits, so that the EXIT trap cleans up after it.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE
trap finish EXIT

undo=()           # the on_exit commands, each quoted into one word
track_group=""    # the cgroup directory every process of the test is in
watchdog_pid=""

skip() {
	echo "SKIP: $*"
	exit 77
}

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# need COMMAND PACKAGE: skip unless COMMAND is installed
need() {
	command -v "$1" >/dev/null || skip "$1 is not installed (apt-get install $2)"
}

need_root() {
	[[ "$(id -u)" == 0 ]] || skip "$1 needs root"
}

# Tests that change the machine outside their own temporary files and child
# cgroups, or that start daemons, run only when the user asks for them.
need_opt_in() {
	[[ "${AFFINITY_SYSTEM_TESTS:-}" == 1 ]] ||
		skip "$1; set AFFINITY_SYSTEM_TESTS=1 to run it"
}

# runs_here PROGRAM: whether this machine runs PROGRAM, which it does not
# for another architecture's build unless a binfmt handler is registered
runs_here() {
	local status=0
	"$1" >/dev/null 2>&1 || status=$?
	((status != 126))
}

need_runnable() {
	runs_here "$1" || skip "this machine does not run $1, a build for another architecture"
}

# need_static PROGRAM: skip unless PROGRAM needs nothing at run time, as in
# an image that holds it alone
need_static() {
	! readelf -lW "$1" | grep -q 'program interpreter' ||
		skip "an image of the program alone needs the static build; this one is shared"
}

# --- the lifecycle ---

# on_exit COMMAND...: run COMMAND when the test ends, before whatever was
# registered before it
on_exit() {
	undo+=("$(printf '%q ' "$@")")
}

# setup PROGRAM: the test's directory, its cgroup and its budget in seconds
# (AFFINITY_TEST_BUDGET, which CMake sets a little under the CTest timeout,
# else 50), so that the test always ends itself and cleans up
setup() {
	program="$1"
	tmp=$(mktemp -d)
	on_exit rm -rf "$tmp"
	track
	watchdog "${AFFINITY_TEST_BUDGET:-50}"
	allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
	mapfile -t cpus < <(cpus_in "$allowed")
}

# track: this shell, and so every process it starts from now on, joins a
# cgroup of the test's own, in the cgroup v2 hierarchy or else in v1's
# pids one; without either the test relies on its on_exit commands alone
track() {
	local root path
	root=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
	path=$(sed -n 's/^0:://p' /proc/self/cgroup)
	if [[ -z "$root" ]]; then
		root=$(awk '$3 == "cgroup" && $4 ~ /(^|,)pids(,|$)/ { print $2; exit }' /proc/mounts)
		path=$(sed -n 's/^[0-9]*:pids://p' /proc/self/cgroup)
	fi
	[[ -n "$root" && -w "$root" ]] || return 0
	track_group="${root}${path%/}/affinity-track-$$"
	mkdir "$track_group" && echo $$ >"$track_group/cgroup.procs" || track_group=""
}

# stop_tracked: every process in the test's cgroup, TERM first, then KILL;
# this shell has left it, so that its own commands are not among them
stop_tracked() {
	local tries pids signal=TERM
	[[ -n "$track_group" ]] || return 0
	for ((tries = 0; tries < 50; tries++)); do
		mapfile -t pids <"$track_group/cgroup.procs"
		((${#pids[@]})) || return 0
		((tries < 30)) || signal=KILL
		kill -s "$signal" "${pids[@]}" 2>/dev/null
		sleep 0.1
	done
	echo "still running: ${pids[*]}" >&2
}

# watchdog SECONDS: when they have passed, the script and every other
# process of the test are sent TERM, which ends the script through its traps
# once its foreground command has ended; what outlives TERM by 3 s is killed
watchdog() {
	# Its sleeps hold none of the test's output, which CTest reads to the end.
	(
		sleep "$1" >/dev/null 2>&1
		echo "FAIL: the test ran past its budget of $1 s" >&2
		kill -TERM $$
		others TERM
		sleep 3 >/dev/null 2>&1
		others KILL
	) &
	watchdog_pid=$!
}

# others SIGNAL: sends SIGNAL to the test's processes but the script and
# the caller: those in its cgroup, or else the script's children
others() {
	local pids pid
	if [[ -n "$track_group" ]]; then
		mapfile -t pids <"$track_group/cgroup.procs"
	else
		mapfile -t pids < <(pgrep -P $$)
	fi
	for pid in "${pids[@]}"; do
		[[ "$pid" == "$$" || "$pid" == "$BASHPID" ]] || kill -s "$1" "$pid" 2>/dev/null
	done
}

# The EXIT trap: stop what the test started, undo what it changed, in
# reverse order, whatever fails on the way, and keep the exit status.
finish() {
	local status=$? k sleeper
	set +e
	trap '' INT TERM HUP PIPE
	# The watchdog first, then its sleep, so that it tells of no death.
	if [[ -n "$watchdog_pid" ]]; then
		sleeper=$(pgrep -P "$watchdog_pid")
		{ kill "$watchdog_pid" && wait "$watchdog_pid"; } 2>/dev/null
		[[ -z "$sleeper" ]] || kill "$sleeper" 2>/dev/null
	fi
	[[ -z "$track_group" ]] || echo $$ >"$(dirname "$track_group")/cgroup.procs"
	stop_tracked
	for ((k = ${#undo[@]} - 1; k >= 0; k--)); do
		eval "${undo[k]}"
	done
	[[ -z "$track_group" ]] || rmdir "$track_group"
	exit "$status"
}

# --- running the program and checking its output ---

# run_to OUT ERR COMMAND...: COMMAND's exit status, its standard output in
# the file OUT and its standard error in ERR ("-": in OUT too).  It runs in
# the background so that an interrupt ends the test at once: a command in
# the foreground, or one whose output a command substitution reads, would
# keep the test waiting until it ended by itself.  Bound what may hang
# with `timeout -k`.
run_to() {
	local out="$1" err="$2" child
	shift 2
	if [[ "$err" == - ]]; then
		"$@" >"$out" 2>&1 &
	else
		"$@" >"$out" 2>"$err" &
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

# cpus_in LIST: "0-2,5" -> one CPU a line
cpus_in() {
	local item items
	IFS=, read -ra items <<<"$1"
	for item in "${items[@]}"; do
		seq "${item%-*}" "${item#*-}"
	done
}

# as_list: CPUs on standard input, one a line -> "0,1,2"
as_list() {
	paste -sd,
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
	local list="$1" out="$2" cpu
	cpu=$(sed -n '1s/^running on CPU \([0-9]*\)$/\1/p' <<<"$out")
	cpus_in "$list" | grep -x "$cpu" >/dev/null || fail "told $list, first line: $(head -n1 <<<"$out")"
	[[ "$(tail -n +2 <<<"$out")" == "$(cpus_in "$list" | report_for)" ]] ||
		fail "told $list, printed:"$'\n'"$out"
	echo "ok: $list"
}

# mask_of OUTPUT: the CPUs its rows show, as a list
mask_of() {
	local digits k
	digits=$(sed -n '3,4p' <<<"$1" | tr -d ' \n')
	for ((k = 0; k < ${#digits}; k++)); do
		[[ "${digits:k:1}" != 1 ]] || echo "$k"
	done | as_list
}

# tagged TAG OUTPUT: the lines of OUTPUT that start with TAG, without it
tagged() {
	local line
	while IFS= read -r line; do
		[[ "$line" != "$1"* ]] || printf '%s\n' "${line#"$1"}"
	done <<<"$2"
}

# ompi_rank R OUTPUT: Open MPI rank R's lines, without --tag-output's tag
ompi_rank() {
	sed -n "s/^\[[0-9]*,$1\]<stdout>://p" <<<"$2"
}

# cpu_lists: what to tell a launcher, a list a line: the first and the last
# allowed CPU alone, all of them, and, where there are three or more, every
# other one (a list with holes)
cpu_lists() {
	local k
	printf '%s\n' "${cpus[0]}" "${cpus[-1]}" "$allowed"
	if ((${#cpus[@]} >= 3)); then
		for ((k = 0; k < ${#cpus[@]}; k += 2)); do echo "${cpus[k]}"; done | as_list
	fi
}

# --- cores ---

# siblings CPU: all the CPUs of that CPU's core, allowed or not, as a list
siblings() {
	cpus_in "$(cat "/sys/devices/system/cpu/cpu$1/topology/thread_siblings_list")" | as_list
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

# on_units N LINES NODE UNIT...: ranks 0 to N-1, with `LINES R` printing
# rank R's lines and `NODE R` its node, each show exactly the CPUs of one
# of the UNITs (lists; with none given, one core) and a first line naming
# one of them, and no two on a node show the same unit
on_units() {
	local n="$1" lines_of="$2" node_of="$3" r lines mask host seen=" "
	shift 3
	for ((r = 0; r < n; r++)); do
		lines=$("$lines_of" "$r")
		[[ -n "$lines" ]] || fail "rank $r printed nothing"
		mask=$(mask_of "$lines")
		if (($#)); then
			printf '%s\n' "$@" | grep -xF "$mask" >/dev/null || fail "rank $r runs on CPUs '$mask', not one of: $*"
		else
			[[ "$mask" == "$(siblings "${mask%%,*}")" ]] || fail "rank $r runs on CPUs '$mask', not a core"
		fi
		check "$mask" "$lines"
		host=$("$node_of" "$r")
		[[ "$seen" != *" $host:$mask "* ]] || fail "two ranks on CPUs $mask of $host"
		seen+="$host:$mask "
	done
}

# --- fixed places of the machine ---

# preserve PATH...: puts each PATH back as it was when the test ends: a
# copy where it existed, and nothing where it did not.  For what a daemon
# writes to fixed places of the machine.
preserve() {
	local path copy
	for path in "$@"; do
		copy="$tmp/preserved$path"
		if [[ -e "$path" ]]; then
			mkdir -p "$(dirname "$copy")" && cp -a "$path" "$copy"
		fi
		on_exit put_back "$path" "$copy"
	done
}
put_back() {
	rm -rf "$1"
	[[ ! -e "$2" ]] || cp -a "$2" "$1"
}

# --- containers ---

# container_test WHY: what a container engine's test needs: root, the
# static build (an image holds the program alone) and the opt-in, for WHY
container_test() {
	need_root "running containers with cpusets"
	need_static "$program"
	need_opt_in "$1"
}

# cgroup_parent NAME: a cgroup parent for an engine's containers, in every
# hierarchy; the end of the test stops what is left in it and removes it
cgroup_parent() {
	on_exit remove_cgroups "$1"
}

# remove_cgroups PARENT: the cgroups an engine made under PARENT, in every
# hierarchy, with anything still in them; its monitor may leave them a
# moment after the run returns
remove_cgroups() {
	local tries procs
	for ((tries = 0; tries < 50; tries++)); do
		procs=$(find /sys/fs/cgroup -maxdepth 4 -path "*/$1*" -name cgroup.procs -exec cat {} + 2>/dev/null)
		# shellcheck disable=SC2086 # one pid a word
		[[ -z "$procs" ]] || kill -9 $procs 2>/dev/null
		find /sys/fs/cgroup -maxdepth 3 -type d -path "*/$1*" -depth -exec rmdir {} + 2>/dev/null || true
		[[ -n "$(find /sys/fs/cgroup -maxdepth 2 -type d -name "$1")" ]] || return 0
		sleep 0.1
	done
	echo "left behind: $(find /sys/fs/cgroup -maxdepth 2 -type d -name "$1")" >&2
}

# unmount_under DIR: whatever is mounted under DIR, deepest first
unmount_under() {
	awk -v dir="$1" 'index($2, dir) == 1 { print $2 }' /proc/mounts | sort -r | xargs -r umount -l
}

# image_archive: the OCI image archive of the program's build, made by its
# image target
image_archive() {
	local build version
	build=$(dirname "$program")
	version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
	cmake --build "$build" --target image >&2 || fail "the image target failed"
	echo "$build/affinity-$version-oci.tar"
}

# image_name ARCHIVE: the name the archive's image loads as
image_name() {
	local version=${1##*/affinity-}
	echo "localhost/affinity:${version%-oci.tar}"
}

# cpack_setting BUILD NAME: the value of CPack's setting NAME in BUILD
cpack_setting() {
	sed -n "s/^set($2 \"\(.*\)\")$/\1/p" "$1/CPackConfig.cmake"
}

# build_arch: the platform's architecture of the program's build, as the
# image and the .deb name it (amd64, arm64)
build_arch() {
	cpack_setting "$(dirname "$program")" CPACK_DEBIAN_PACKAGE_ARCHITECTURE
}

# image_tools_or_done: the test ends here, passed, where the image archive
# cannot be made
image_tools_or_done() {
	local tool
	for tool in buildah skopeo; do
		if ! command -v "$tool" >/dev/null; then
			echo "note: $tool is not installed (apt-get install $tool), so no image archive"
			exit 0
		fi
	done
}

# loaded_image ARCHIVE KIND LOAD...: the name of the image in the OCI
# ARCHIVE, once its KIND archive (oci or docker) is loaded by `LOAD... FILE`
loaded_image() {
	local archive="$1" kind="$2"
	shift 2
	capture "$@" "${archive%-oci.tar}-$kind.tar" >&2
	image_name "$archive"
}

# has_platform ARCHIVE ARCH: the archive's index holds an image for ARCH
has_platform() {
	tar -xOf "$1" --wildcards 'blobs/sha256/*' | grep -aq "\"platform\":{\"architecture\":\"$2\""
}

# binfmt_aarch64: a binfmt handler runs ARM64 programs through qemu, one of
# the test's own where the machine has none, removed at the end
binfmt=/proc/sys/fs/binfmt_misc
aarch64_registered() {
	grep -lqx 'magic 7f454c460201010000000000000000000200b700' "$binfmt"/* 2>/dev/null
}
binfmt_aarch64() {
	local magic mask
	aarch64_registered && return 0
	need qemu-aarch64-static qemu-user-static
	if [[ ! -e "$binfmt/register" ]]; then
		mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
		on_exit umount "$binfmt"
	fi
	aarch64_registered && return 0
	magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
	mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
	# F: the kernel opens the emulator now, so it runs inside containers too.
	on_exit binfmt_remove
	echo ":affinity-test-aarch64:M:0:$magic:$mask:$(command -v qemu-aarch64-static):F" >"$binfmt/register"
}

binfmt_remove() {
	[[ ! -e "$binfmt/affinity-test-aarch64" ]] || echo -1 >"$binfmt/affinity-test-aarch64"
}

# container_cases: what a container engine's test checks, through the
# caller's `contain OPTION...`, which prints the program's output (and
# what it runs, on standard error) in a
# container run with those options: --cpuset-cpus with one CPU, a range
# and a list with holes; no cpuset, which leaves the mask inherited; and a
# CPU quota, which limits time, not placement, so the mask stays whole
container_cases() {
	local range="${cpus[0]}" holes case options out
	((${#cpus[@]} < 3)) || range="${cpus[0]}-${cpus[2]}"
	[[ "$(cpus_in "$range" | as_list)" == "$(printf '%s\n' "${cpus[@]:0:3}" | as_list)" ]] || range="${cpus[0]}"
	holes=$(cpu_lists | sed -n 4p)
	# Each case: the CPUs it must show, then the options.
	for case in "${cpus[-1]} --cpuset-cpus=${cpus[-1]}" "$range --cpuset-cpus=$range" \
		${holes:+"$holes --cpuset-cpus=$holes"} "$allowed" "$allowed --cpus=1"; do
		read -ra options <<<"${case#* }"
		[[ "$case" == *" "* ]] || options=()
		out=$(contain "${options[@]}")
		printf '%s\n' "$out"
		check "${case%% *}" "$out"
	done
}
