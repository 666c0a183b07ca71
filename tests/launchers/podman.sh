#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# podman run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by podman import, then
# from the release's image archive, for this machine and for ARM64 through
# qemu: no registry is asked.  Images, containers and state live in the
# test's own directories.
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"

container_test "this test runs a container engine"
need podman podman
need runc runc
# The image library's blob cache has a fixed place; runc's is under /run.
private /var/lib/containers

# crun refuses this machine's hybrid cgroup layout, runc does not; root
# here lacks CAP_SYS_RESOURCE, so the limits stay at what it has.  Every
# container's cgroup is under one named after the test, which the runner
# removes.
engine=(podman --root "$tmp/storage" --runroot "$tmp/run" --tmpdir "$TMPDIR"
	--storage-driver vfs --cgroup-manager cgroupfs --events-backend none --runtime runc)
run=("${engine[@]}" run --rm --pull=never --network=none --cgroup-parent="/$AFFINITY_NAME"
	--ulimit nofile=1024:1024 --ulimit nproc=1024:1024)

mkdir "$tmp/image"
cp "$program" "$tmp/image/affinity"
tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
"${engine[@]}" import "$tmp/image.tar" localhost/affinity-test >/dev/null
container_cases "${run[@]}" -- localhost/affinity-test /affinity

# The release's image archive, run with no command: its entrypoint runs.
archive=$(image_archive)
name=$(loaded_image "$archive" oci "${engine[@]}" load -q -i)

# configured NAME ARCH: the loaded image is for ARCH, with its entrypoint
# and labels
configured() {
	local want out format='{{.Architecture}} {{.Config.Entrypoint}}'
	want="$2 [/affinity] affinity ${1##*:} MIT"
	format+=' {{index .Labels "org.opencontainers.image.title"}}'
	format+=' {{index .Labels "org.opencontainers.image.version"}}'
	format+=' {{index .Labels "org.opencontainers.image.licenses"}}'
	out=$(capture "${engine[@]}" image inspect --format "$format" "$1")
	[[ "$out" == "$want" ]] || fail "image config: '$out', not '$want'"
	echo "ok: $1 is for $2, with its entrypoint and labels"
}
configured "$name" "$(build_arch)"
container_cases "${run[@]}" -- "$name"

if [[ "$(build_arch)" == arm64 ]] || ! has_platform "$archive" arm64; then
	skip "the archive holds no linux/arm64 image (see AFFINITY_IMAGE_BUILDS), so no ARM64 run"
fi
binfmt_aarch64 || skip "no binfmt handler for ARM64 programs could be registered, so no ARM64 run"
"${engine[@]}" pull -q --platform linux/arm64 "oci-archive:$archive" >/dev/null
configured "$name" arm64
container_cases "${run[@]}" --platform linux/arm64 -- "$name"
