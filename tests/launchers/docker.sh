#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docker run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by docker import: no
# registry is asked.  containerd and dockerd are started by the test with
# their own roots and sockets, no bridge, no firewall and no forwarding,
# and stopped after; what they write to fixed places is put back.
# usage: docker.sh PROGRAM
set -euo pipefail
program="$1"
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
need_runnable "$program"

need_root "running containers with cpusets"
need_static "$program"
need_opt_in "this test starts container daemons"
need dockerd docker.io
need containerd containerd
need runc runc
tmp=$(mktemp -d)
parent="affinity-test-$$"
pids=()
stop() {
	local pid
	for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
	for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
	# Each container's shim leaves a moment after its container, and may
	# write under /run/containerd until it is gone.
	pkill -f "$tmp/containerd.sock" || true
	for ((tries = 0; tries < 50; tries++)); do
		pgrep -x containerd-shim >/dev/null || break
		sleep 0.1
	done
	awk -v tmp="$tmp" 'index($2, tmp) == 1 { print $2 }' /proc/mounts | sort -r | xargs -r umount -l
	remove_cgroups "$parent"
	restore
	rm -rf "$tmp"
}
trap stop EXIT
preserve /etc/docker /run/docker /run/containerd /opt/containerd /var/lib/docker /var/lib/containerd

containerd --root "$tmp/containerd" --state "$tmp/containerd-state" \
	--address "$tmp/containerd.sock" >"$tmp/containerd.log" 2>&1 &
pids=("$!")
dockerd --data-root "$tmp/data" --exec-root "$tmp/exec" --pidfile "$tmp/dockerd.pid" \
	-H "unix://$tmp/docker.sock" --containerd "$tmp/containerd.sock" \
	--bridge=none --iptables=false --ip6tables=false --ip-forward=false --ip-masq=false \
	--storage-driver=vfs --exec-opt native.cgroupdriver=cgroupfs \
	--default-ulimit nofile=1024:1024 --default-ulimit nproc=1024:1024 >"$tmp/dockerd.log" 2>&1 &
pids=("$!" "${pids[@]}")
docker=(docker -H "unix://$tmp/docker.sock")
for ((tries = 0; tries < 100; tries++)); do
	! "${docker[@]}" version >/dev/null 2>&1 || break
	sleep 0.1
done
"${docker[@]}" version >/dev/null || fail "dockerd did not start: $(tail -n 5 "$tmp/dockerd.log")"

mkdir "$tmp/image"
cp "$program" "$tmp/image/affinity"
tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
"${docker[@]}" import "$tmp/image.tar" affinity-test >/dev/null

# contain OPTION...: the program's output in a container of $image run
# with OPTIONs
# shellcheck disable=SC2317 # called by container_cases
contain() {
	echo "== docker run $* ${image[*]}"
	capture "${docker[@]}" run --rm --pull=never --network=none --cgroup-parent="/$parent" "$@" \
		"${image[@]}"
	echo "$out"
}

image=(affinity-test /affinity)
container_cases

# The release's image archive, run with no command: its entrypoint runs.
if ! command -v buildah >/dev/null; then
	echo "note: buildah is not installed (apt-get install buildah), so no image archive"
	exit 0
fi
# Docker before 25 loads no OCI archive, so the docker archive beside it.
archive=$(image_archive "$program")
version=${archive##*/affinity-}
name="localhost/affinity:${version%-oci.tar}"
capture "${docker[@]}" load -i "${archive%-oci.tar}-docker.tar"
echo "$out"
image=("$name")
container_cases
