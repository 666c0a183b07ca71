#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Slurm's OCI containers: srun --container runs each task in a bundle of
# the static program alone, through crun, as oci.conf tells slurmstepd
# (tests/lib/slurm.sh), on a cluster of one node with task/affinity: each
# task shows the mask Slurm says it set, on a core of its own, and a task
# bound to one CPU shows that CPU.  The cases run the program as
# /in-bundle, a path the node has not, so that a task run outside its
# container would fail.
# In the Debian 13 guest too, with its Slurm 24.11 and crun 1.21.
# guest: debian13
# packages: slurm-wlm munge bc iproute2 crun
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_root "running containers, as slurmstepd does"
need_slurm "this test starts Slurm's daemons"
need_static "$program"
need crun crun
(($(cores | wc -l) >= 2)) || skip "two tasks bound to cores need two cores"

# The bundle, in the samples' directory: the program as /affinity and
# /in-bundle, and crun's own config.json, which runs it, with no
# terminal, which a task has not.
[[ ! -e /in-bundle ]] || skip "this node has an /in-bundle of its own, which the cases run in the bundle"
bundle="$tmp/samples/bundle"
mkdir -p "$bundle/rootfs"
cp "$program" "$bundle/rootfs/affinity"
ln "$bundle/rootfs/affinity" "$bundle/rootfs/in-bundle"
(cd "$bundle" && capture crun spec)
sed -i -e 's/"terminal": true/"terminal": false/' -e 's|^\([[:space:]]*\)"sh"$|\1"/affinity"|' "$bundle/config.json"
[[ "$(grep -c -e '"terminal": false' -e '"/affinity"' "$bundle/config.json")" == 2 ]] ||
	fail "crun's own config.json has no terminal or no sh to change: $(cat "$bundle/config.json")"

# slurmstepd runs crun, with its state in the test's directory and no
# cgroup of its own: the task's mask is Slurm's alone.
crun=(crun --root="$tmp/crun" --cgroup-manager=disabled)
cat >"$tmp/oci.conf" <<-CONF
	RunTimeQuery="${crun[*]} state %n.%u.%j.%s.%t"
	RunTimeKill="${crun[*]} kill -a %n.%u.%j.%s.%t"
	RunTimeDelete="${crun[*]} delete --force %n.%u.%j.%s.%t"
	RunTimeRun="${crun[*]} run --bundle %b %n.%u.%j.%s.%t"
CONF
need_crun_layout "${crun[@]}" run --bundle "$bundle" "$AFFINITY_NAME-probe"
slurm_cluster 1
echo "== $(capture slurmd -V), $(capture crun --version | head -n 1)"

# in_containers N: N tasks bound to cores, each in its container
in_containers() {
	local dir
	dir=$(srun_ranks -n "$1" --cpu-bind=verbose,cores --container="$bundle" -- /in-bundle)
	as_slurm_says "$dir" "$1" "$allowed"
	on_units "$1" "$dir"
}
# on_cpu CPU: one task holding every CPU of the node, bound to CPU
on_cpu() {
	local dir
	dir=$(srun_ranks -n 1 -c "$(slurm_hardware | sed 's/^CPUs=\([0-9]*\).*/\1/')" \
		--cpu-bind="map_cpu:$1" --container="$bundle" -- /in-bundle)
	check "$1" "$(cat "$dir/0")"
}
each_case "srun -n 2 --cpu-bind=verbose,cores --container" in_containers 2
each_case "srun --cpu-bind=map_cpu:${cpus[-1]} --container" on_cpu "${cpus[-1]}"
document_samples "$tmp/samples" on_node 1
cases_done
