#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a container engine sets up for --cpuset-cpus, made by hand: a cpuset
# cgroup, and a root file system that holds only the program and the
# libraries it loads (none, for a static build).
# shares: cgroup-root
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
launcher_setup "$1"

need_root "making a cpuset cgroup"
[[ "$(ldd "$program" 2>/dev/null || true)" != *libasan* ]] ||
	skip "a sanitized build reads /proc, which a root of the program alone lacks"
read -r group procs < <(cpuset_cgroup)
root="$tmp/root"
mkdir "$root"
cp "$program" "$root/affinity"
# shellcheck disable=SC2046 # a path a word
copy_at_paths "$root" $(libraries_of "$program")
# bound LIST: the program in the cgroup whose cpuset is LIST shows exactly LIST
bound() {
	echo "$1" >"$group/cpuset.cpus"
	# shellcheck disable=SC2016 # $$ is the inner shell's, which joins the group
	check "$1" "$(capture sh -c 'echo $$ >"$1" && exec chroot "$2" /affinity' sh "$group/$procs" "$root")"
}
each_cpu_list bound
cases_done
