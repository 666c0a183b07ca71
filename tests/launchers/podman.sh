#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# podman run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by podman import: no
# registry is asked.  Images, containers and state live in the test's own
# directories, and its cgroups under a parent of its own, removed after.
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
setup "$1"
need_runnable "$program"

container_test "this test runs a container engine"
need podman podman
need runc runc
parent="affinity-test-$$"
# An interrupted run may leave a container's mounts in the test's storage.
on_exit unmount_under "$tmp"
cgroup_parent "$parent"
# runc's state and the image library's blob cache have fixed places.
preserve /run/runc /var/lib/containers
export TMPDIR="$tmp/tmp"
mkdir "$TMPDIR"

# crun refuses this machine's hybrid cgroup layout, runc does not; root
# here lacks CAP_SYS_RESOURCE, so the limits stay at what it has.
engine=(podman --root "$tmp/storage" --runroot "$tmp/run" --tmpdir "$tmp/tmp"
	--storage-driver vfs --cgroup-manager cgroupfs --events-backend none --runtime runc)
run=(run --rm --pull=never --network=none --cgroup-parent="/$parent"
	--ulimit nofile=1024:1024 --ulimit nproc=1024:1024)

mkdir "$tmp/image"
cp "$program" "$tmp/image/affinity"
tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
"${engine[@]}" import "$tmp/image.tar" localhost/affinity-test >/dev/null

# contain OPTION...: the program's output in a container of $image run
# with OPTIONs
# shellcheck disable=SC2317 # called by container_cases
contain() {
	echo "== podman run $* ${image[*]}" >&2
	capture timeout -k 5 30 "${engine[@]}" "${run[@]}" "$@" "${image[@]}"
}

image=(localhost/affinity-test /affinity)
container_cases

# The release's image archive, run with no command: its entrypoint runs.
image_tools_or_done
archive=$(image_archive)
name=$(loaded_image "$archive" oci "${engine[@]}" load -q -i)

# configured ARCH: the loaded image is for ARCH, with its entrypoint and labels
configured() {
	local want out
	want="$1 [/affinity] affinity ${name##*:} MIT"
	local format='{{.Architecture}} {{.Config.Entrypoint}}'
	format+=' {{index .Labels "org.opencontainers.image.title"}}'
	format+=' {{index .Labels "org.opencontainers.image.version"}}'
	format+=' {{index .Labels "org.opencontainers.image.licenses"}}'
	out=$(capture "${engine[@]}" image inspect --format "$format" "$name")
	[[ "$out" == "$want" ]] || fail "image config: '$out', not '$want'"
	echo "ok: $name is for $1, with its entrypoint and labels"
}
configured "$(build_arch)"
image=("$name")
container_cases

if [[ "$(build_arch)" == arm64 ]] || ! has_platform "$archive" arm64; then
	echo "note: the archive holds no linux/arm64 image (see AFFINITY_IMAGE_BUILDS)"
elif ! binfmt_aarch64; then
	echo "note: no binfmt handler for ARM64 programs could be registered, so no linux/arm64 run"
else
	"${engine[@]}" pull -q --platform linux/arm64 "oci-archive:$archive" >/dev/null
	configured arm64
	image=(--platform linux/arm64 "$name")
	container_cases
fi
