#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Charliecloud's ch-run under srun across two nodes (tests/lib/slurm.sh),
# as a job runs a container: four tasks, each on a core of its own node,
# as Slurm says it bound them.
# In the Debian 13 guest too, with its Slurm 24.11 and Charliecloud 0.38.
# needs: image
# guest: debian13
# packages: charliecloud-runtime slurm-wlm munge bc iproute2
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
need_charliecloud "this test starts Slurm's daemons"
need_slurm "this test starts Slurm's daemons"
(($(cores | wc -l) >= 2)) || skip "two tasks a node bound to cores need two cores"
image=$(ch_image)

slurm_cluster 2
srun_ch_run() {
	local dir
	dir=$(srun_ranks -N 2 -n 4 --cpu-bind=verbose,cores -- env USER=root ch-run --no-passwd "$image" -- /affinity)
	as_slurm_says "$dir" 4 "$allowed"
	on_units 4 "$dir"
}
each_case "srun -N 2 -n 4 --cpu-bind=verbose,cores ch-run" srun_ch_run
# The document's sample, with the image as the directory img.
mkdir "$tmp/samples"
ln -s "$image" "$tmp/samples/img"
export USER=root
document_samples "$tmp/samples" on_node 1
cases_done
