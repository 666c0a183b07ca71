#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# libcgroup's cgexec, which starts a program in a cgroup v1 cpuset that
# cgcreate made and cgset set: one CPU, all the test's CPUs and a list
# with holes, each in a cpuset of its own.  Every command runs in the
# test's own cgroup as the root of a cgroup namespace, with the cpuset
# hierarchy mounted anew, so that what cgcreate makes is below the test's
# cgroup and goes with it.
# shares: cgroup-root
# packages: cgroup-tools
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
launcher_setup "$1"
need cgexec cgroup-tools
need_root "making cpuset cgroups"
[[ -f /sys/fs/cgroup/cpuset/cpuset.cpus ]] ||
	skip "no cgroup v1 cpuset hierarchy is mounted, which cgexec's cases are of"
read -r group procs < <(cpuset_cgroup)
echo "$allowed" >"$group/cpuset.cpus"
mems=$(cat "$group/cpuset.mems")

# inside COMMAND...: COMMAND in the test's cgroup, the root of its cgroup
# namespace
cat >"$tmp/inside" <<'SCRIPT'
#!/bin/sh
echo $$ >"$1"
shift
exec unshare --cgroup --mount --propagation private \
	sh -c 'umount /sys/fs/cgroup/cpuset && mount -t cgroup -o cpuset cpuset /sys/fs/cgroup/cpuset && exec "$@"' sh "$@"
SCRIPT
chmod 755 "$tmp/inside"
inside=("$tmp/inside" "$group/$procs")

# bound LIST: the program that cgexec starts in a cpuset of LIST shows it
k=0
bound() {
	local name="cpuset-$k"
	capture "${inside[@]}" cgcreate -g "cpuset:/$name"
	capture "${inside[@]}" cgset -r "cpuset.cpus=$1" -r "cpuset.mems=$mems" "$name"
	check "$1" "$(capture "${inside[@]}" cgexec -g "cpuset:$name" "$program")"
}
for list in $(cpu_lists); do
	k=$((k + 1))
	each_case "cgexec -g cpuset:NAME, cpuset.cpus=$list" bound "$list"
done
[[ -n "$(with_holes)" ]] || each_case "cpuset.cpus with holes" skip "a list with holes needs three CPUs; this test may use $allowed"
document_samples "$tmp" "${inside[@]}"
cases_done
