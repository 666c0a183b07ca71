#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program under the launchers users check CPU placement with: each
# launcher is told which CPUs to use, and the program must show just those.
#
# usage: launchers.sh taskset|numactl|mpirun|container PROGRAM
# Exits 77, which CTest counts as skipped, where the launcher is missing.
set -euo pipefail

launcher="$1"
program="$2"

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"

# "0-2,5" -> one CPU a line
expand() {
	local item items
	IFS=, read -ra items <<<"$1"
	for item in "${items[@]}"; do
		seq "${item%-*}" "${item#*-}"
	done
}

# CPUs on standard input -> the three lines the program prints after the first
report_for() {
	local digits=() cpu
	for cpu in {0..47}; do digits[cpu]=0; done
	while read -r cpu; do
		if ((cpu < 48)); then digits[cpu]=1; fi
	done
	local d
	d=$(printf '%s' "${digits[@]}")
	printf 'CPU affinity found: \n%s %s\n%s %s\n' "${d:0:12}" "${d:12:12}" "${d:24:12}" "${d:36:12}"
}

# check LIST OUTPUT: the output of a run told to use the CPUs in LIST
check() {
	local list="$1" out="$2" cpu
	cpu=$(sed -n '1s/^running on CPU \([0-9]*\)$/\1/p' <<<"$out")
	expand "$list" | grep -x "$cpu" >/dev/null || fail "told $list, first line: $(head -n1 <<<"$out")"
	[[ "$(tail -n +2 <<<"$out")" == "$(expand "$list" | report_for)" ]] ||
		fail "told $list, printed:"$'\n'"$out"
	echo "ok: $list"
}

mapfile -t cpus < <(expand "$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)")
all=$(IFS=,; echo "${cpus[*]}")

# Single CPUs, every other CPU (a list with holes), and all of them.
lists=("${cpus[0]}" "${cpus[-1]}" "$all")
if ((${#cpus[@]} >= 3)); then
	lists+=("$(for ((i = 0; i < ${#cpus[@]}; i += 2)); do echo "${cpus[i]}"; done | paste -sd,)")
else
	echo "note: only ${#cpus[@]} CPUs, so no list with holes"
fi

case "$launcher" in
taskset | numactl)
	command -v "$launcher" >/dev/null || skip "$launcher is not installed (apt-get install util-linux numactl)"
	for list in "${lists[@]}"; do
		if [[ "$launcher" == taskset ]]; then
			check "$list" "$(taskset -c "$list" "$program")"
		else
			check "$list" "$(numactl --physcpubind="$list" "$program")"
		fi
	done
	;;
mpirun)
	command -v mpirun >/dev/null || skip "mpirun is not installed (apt-get install openmpi-bin)"
	((${#cpus[@]} >= 2)) || skip "two ranks bound to cores need two CPUs"
	mpi=(mpirun --allow-run-as-root --oversubscribe -np 2 --tag-output)

	# rank N OUTPUT -> that rank's lines, without their tags
	rank() { sed -n "s/^\[[0-9]*,$1\]<stdout>://p" <<<"$2"; }

	out=$("${mpi[@]}" --bind-to core "$program")
	echo "$out"
	seen=()
	for r in 0 1; do
		lines=$(rank "$r" "$out")
		mask=$(tail -n 2 <<<"$lines" | tr -d ' \n')
		[[ "$(tr -cd 1 <<<"$mask")" == 1 ]] || fail "rank $r is not bound to one CPU"
		ones="${mask%%1*}"
		check "${#ones}" "$lines"
		seen+=("${#ones}")
	done
	[[ "${seen[0]}" != "${seen[1]}" ]] || fail "both ranks bound to CPU ${seen[0]}"

	out=$("${mpi[@]}" --bind-to none "$program")
	echo "$out"
	for r in 0 1; do
		check "$all" "$(rank "$r" "$out")"
	done
	;;
container)
	# What a container engine sets up for --cpuset-cpus: a cpuset cgroup,
	# and a root file system that holds only the program and the libraries
	# it loads (none, for the static build).
	need_root "making a cpuset cgroup"
	enabled=""
	if [[ -f /sys/fs/cgroup/cpuset/cpuset.cpus ]]; then
		parent=/sys/fs/cgroup/cpuset procs=tasks
	elif grep -qw cpuset /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
		parent=/sys/fs/cgroup procs=cgroup.procs
		if ! grep -qw cpuset "$parent/cgroup.subtree_control"; then
			need_opt_in "the root cgroup does not hand cpuset to its children, and enabling it changes this machine"
			enabled=yes
		fi
	else
		skip "no cpuset cgroup hierarchy is mounted"
	fi
	group="$parent/affinity-test-$$"
	root=$(mktemp -d)
	# Left as found: the group removed, and cpuset handed down only if it was.
	trap 'rmdir "$group" 2>/dev/null || true; [[ -z "$enabled" ]] || echo -cpuset >"$parent/cgroup.subtree_control"; rm -rf "$root"' EXIT
	[[ -z "$enabled" ]] || echo +cpuset >"$parent/cgroup.subtree_control"
	mkdir "$group"
	cat "$parent/cpuset.mems" >"$group/cpuset.mems" 2>/dev/null || true
	cp "$program" "$root/affinity"
	for lib in $(ldd "$program" 2>/dev/null | grep -o '/[^ ]*' || true); do
		cp --parents "$lib" "$root"
	done
	for list in "${lists[@]}"; do
		echo "$list" >"$group/cpuset.cpus"
		check "$list" "$(sh -c 'echo $$ >"$1" && exec chroot "$2" /affinity' sh "$group/$procs" "$root")"
	done
	;;
*)
	fail "unknown launcher $launcher"
	;;
esac
