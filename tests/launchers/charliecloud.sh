#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Charliecloud's ch-run, which sites run containers with inside jobs: the
# release's image unpacked into a plain directory, run under taskset as
# root and as an unprivileged user, and under srun across two nodes
# (tests/lib/slurm.sh).  Charliecloud's own tools read no image archive
# without a registry, so the directory is the docker archive's one layer.
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
# shellcheck source=tests/lib/slurm.sh
. "$(dirname "$0")/../lib/slurm.sh"
launcher_setup "$1"
container_test "this test starts Slurm's daemons"
need ch-run charliecloud-runtime
need bc bc

archive=$(image_archive)
docker_archive="${archive%-oci.tar}-docker.tar"
image="$tmp/image"
mkdir -p "$image"
layer=$(tar -xOf "$docker_archive" manifest.json | sed -n 's/.*"Layers":\["\([^"]*\)".*/\1/p')
tar -xOf "$docker_archive" "$layer" | tar -x -C "$image"
# ch-run mounts these over the image's own, which must exist.
mkdir "$image/dev" "$image/proc" "$image/sys" "$image/tmp"
chmod 755 "$tmp"
run=(env USER=root ch-run --no-passwd "$image" -- /affinity)

echo "== taskset -c LIST ${run[*]}"
for list in $(cpu_lists); do
	check "$list" "$(capture taskset -c "$list" "${run[@]}")"
done

if capture setpriv --reuid=nobody --regid=nogroup --clear-groups unshare --user true >/dev/null 2>&1; then
	echo "== as nobody: taskset -c LIST setpriv ... ch-run"
	for list in $(cpu_lists); do
		check "$list" "$(capture taskset -c "$list" setpriv --reuid=nobody --regid=nogroup --clear-groups \
			env USER=nobody ch-run --no-passwd "$image" -- /affinity)"
	done
else
	skip "this kernel gives unprivileged users no user namespace, so ch-run runs as root only"
fi

(($(cores | wc -l) >= 2)) || skip "two tasks a node bound to cores need two cores"
slurm_cluster 2
dir=$(srun_ranks -N 2 -n 4 --cpu-bind=verbose,cores -- "${run[@]}")
as_slurm_says "$dir" 4 "$allowed"
on_units 4 "$dir"
