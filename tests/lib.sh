# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers the test scripts share; sourced, not run.  A script that cannot
# run exits 77, which CTest counts as skipped, and says why.

# An interrupted test exits, so that its EXIT trap cleans up after it.
trap 'exit 130' INT TERM HUP PIPE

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

# capture COMMAND...: COMMAND's standard output, in $out; it must exit 0
# and write nothing on standard error
capture() {
	local err status=0
	err=$(mktemp)
	out=$("$@" 2>"$err") || status=$?
	if ((status != 0)) || [[ -s "$err" ]]; then
		fail "$* exited $status; standard error: $(cat "$err"; rm -f "$err")"
	fi
	rm -f "$err"
}

# --- CPU sets and the report the program must print for them ---

# expand LIST: "0-2,5" -> one CPU a line
expand() {
	local item items
	IFS=, read -ra items <<<"$1"
	for item in "${items[@]}"; do
		seq "${item%-*}" "${item#*-}"
	done
}

# join: CPUs on standard input, one a line -> "0,1,2"
join() {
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
	expand "$list" | grep -x "$cpu" >/dev/null || fail "told $list, first line: $(head -n1 <<<"$out")"
	[[ "$(tail -n +2 <<<"$out")" == "$(expand "$list" | report_for)" ]] ||
		fail "told $list, printed:"$'\n'"$out"
	echo "ok: $list"
}

# ompi_rank R: Open MPI rank R's lines in $out, without --tag-output's tag
ompi_rank() {
	sed -n "s/^\[[0-9]*,$1\]<stdout>://p" <<<"$out"
}

# mask_of OUTPUT: the CPUs its rows show, as a list
mask_of() {
	local digits
	digits=$(sed -n '3,4p' <<<"$1" | tr -d ' \n')
	for ((i = 0; i < ${#digits}; i++)); do
		[[ "${digits:i:1}" != 1 ]] || echo "$i"
	done | join
}

# tagged TAG OUTPUT: the lines of OUTPUT that start with TAG, without it
tagged() {
	local line
	while IFS= read -r line; do
		[[ "$line" != "$1"* ]] || printf '%s\n' "${line#"$1"}"
	done <<<"$2"
}

# The CPUs this process may use, as a list and one by one.
allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
mapfile -t cpus < <(expand "$allowed")

# core_of CPU: the allowed CPUs of that CPU's core, as a list
core_of() {
	comm -12 <(expand "$(cat "/sys/devices/system/cpu/cpu$1/topology/thread_siblings_list")" | sort) \
		<(printf '%s\n' "${cpus[@]}" | sort) | sort -n | join
}

# siblings CPU: all the CPUs of that CPU's core, allowed or not, as a list
siblings() {
	expand "$(cat "/sys/devices/system/cpu/cpu$1/topology/thread_siblings_list")" | join
}

# on_cores N LINES NODE: ranks 0 to N-1, with `LINES R` printing rank R's
# lines and `NODE R` its node, each show exactly the CPUs of one core and
# a first line naming one of them, and no two on a node show the same core
on_cores() {
	local n="$1" lines_of="$2" node_of="$3" r lines mask host seen=" "
	for ((r = 0; r < n; r++)); do
		lines=$("$lines_of" "$r")
		[[ -n "$lines" ]] || fail "rank $r printed nothing"
		mask=$(mask_of "$lines")
		[[ "$mask" == "$(siblings "${mask%%,*}")" ]] || fail "rank $r runs on CPUs '$mask', not a core"
		check "$mask" "$lines"
		host=$("$node_of" "$r")
		[[ "$seen" != *" $host:$mask "* ]] || fail "two ranks on CPUs $mask of $host"
		seen+="$host:$mask "
	done
}

# The distinct cores among the allowed CPUs, one list a line.
cores() {
	local cpu
	for cpu in "${cpus[@]}"; do core_of "$cpu"; done | sort -u -t, -k1,1n
}

# Lists to tell a launcher: the first and the last CPU alone, all of them,
# and, where there are three or more, every other one (a list with holes).
lists=("${cpus[0]}" "${cpus[-1]}" "$allowed")
if ((${#cpus[@]} >= 3)); then
	lists+=("$(for ((i = 0; i < ${#cpus[@]}; i += 2)); do echo "${cpus[i]}"; done | join)")
fi

# preserve PATH...: puts each PATH back as it was when the EXIT trap calls
# restore: a copy where it existed, and nothing where it did not.  For
# what a daemon writes to fixed places of the machine.
preserved=()
preserve() {
	local path copy
	for path in "$@"; do
		preserved+=("$path")
		copy="${tmp:?}/preserved$(dirname "$path")"
		[[ ! -e "$path" ]] || { mkdir -p "$copy" && cp -a "$path" "$copy/"; }
	done
}
restore() {
	local path
	for path in "${preserved[@]}"; do
		rm -rf "$path"
		[[ ! -e "$tmp/preserved$path" ]] || cp -a "$tmp/preserved$path" "$(dirname "$path")/"
	done
}

# --- containers ---

# remove_cgroups PARENT: the cgroups an engine made under PARENT, in every
# hierarchy; its monitor may leave them a moment after the run returns
remove_cgroups() {
	local tries
	for ((tries = 0; tries < 50; tries++)); do
		find /sys/fs/cgroup -maxdepth 3 -type d -path "*/$1*" -depth -exec rmdir {} + 2>/dev/null || true
		[[ -n "$(find /sys/fs/cgroup -maxdepth 2 -type d -name "$1")" ]] || return 0
		sleep 0.1
	done
	echo "left behind: $(find /sys/fs/cgroup -maxdepth 2 -type d -name "$1")" >&2
}

# image_archive PROGRAM: the OCI image archive of PROGRAM's build, made
# by its image target
image_archive() {
	local build version
	build=$(dirname "$1")
	version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
	cmake --build "$build" --target image >&2 || fail "the image target failed"
	echo "$build/affinity-$version-oci.tar"
}

# has_platform ARCHIVE ARCH: the archive's index holds an image for ARCH
has_platform() {
	tar -xOf "$1" --wildcards 'blobs/sha256/*' | grep -aq "\"platform\":{\"architecture\":\"$2\""
}

# A binfmt handler for ARM64 programs through qemu, registered by the test
# only where none is, and removed again by binfmt_restore.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_mounted="" binfmt_registered=""
aarch64_registered() {
	grep -lqx 'magic 7f454c460201010000000000000000000200b700' "$binfmt"/* 2>/dev/null
}
binfmt_aarch64() {
	local magic mask
	aarch64_registered && return 0
	need qemu-aarch64-static qemu-user-static
	if [[ ! -e "$binfmt/register" ]]; then
		mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
		binfmt_mounted=yes
	fi
	aarch64_registered && return 0
	magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
	mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
	# F: the kernel opens the emulator now, so it runs inside containers too.
	echo ":affinity-test-aarch64:M:0:$magic:$mask:$(command -v qemu-aarch64-static):F" >"$binfmt/register"
	binfmt_registered=yes
}
binfmt_restore() {
	[[ -z "$binfmt_registered" ]] || echo -1 >"$binfmt/affinity-test-aarch64"
	[[ -z "$binfmt_mounted" ]] || umount "$binfmt"
	binfmt_registered="" binfmt_mounted=""
}

# container_cases: what a container engine's test checks, through the
# caller's `contain OPTION...`, which captures the program's output in a
# container run with those options: --cpuset-cpus with one CPU, a range
# and a list with holes; no cpuset, which leaves the mask inherited; and a
# CPU quota, which limits time, not placement, so the mask stays whole
container_cases() {
	local range="${cpus[0]}" list
	((${#cpus[@]} < 3)) || range="${cpus[0]}-${cpus[2]}"
	[[ "$(expand "$range" | join)" == "$(printf '%s\n' "${cpus[@]:0:3}" | join)" ]] || range="${cpus[0]}"
	for list in "${cpus[-1]}" "$range" "${lists[@]:3}"; do
		contain --cpuset-cpus="$list"
		check "$list" "$out"
	done
	contain
	check "$allowed" "$out"
	contain --cpus=1
	check "$allowed" "$out"
}
