#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docker run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by docker import, then
# from the release's image archive: no registry is asked.  containerd and
# dockerd are the test's own, with their roots and sockets in its
# directory, no bridge, no firewall and no forwarding.
# shares: cgroup-root
# needs: image
set -euo pipefail
# shellcheck source=tests/lib/containers.sh
. "$(dirname "$0")/../lib/containers.sh"
launcher_setup "$1"

container_test "this test starts container daemons"
need dockerd docker.io
need containerd containerd
need runc runc
# What the daemons write to fixed places stays in the test's namespace.
for path in /etc/docker /opt/containerd /var/lib/docker /var/lib/containerd; do
	private "$path"
done
# A host with AppArmor on needs its parser for docker's default profile.
security=()
if [[ "$(cat /sys/module/apparmor/parameters/enabled 2>/dev/null)" == Y ]] &&
	! command -v apparmor_parser >/dev/null; then
	echo "note: AppArmor is on and apparmor_parser is missing, so containers run with apparmor=unconfined"
	security=(--security-opt apparmor=unconfined)
fi

containerd --root "$tmp/containerd" --state "$tmp/containerd-state" \
	--address "$tmp/containerd.sock" >"$tmp/containerd.log" 2>&1 &
dockerd --data-root "$tmp/data" --exec-root "$tmp/exec" --pidfile "$tmp/dockerd.pid" \
	-H "unix://$tmp/docker.sock" --containerd "$tmp/containerd.sock" \
	--bridge=none --iptables=false --ip6tables=false --ip-forward=false --ip-masq=false \
	--storage-driver=vfs --exec-opt native.cgroupdriver=cgroupfs \
	--default-ulimit nofile=1024:1024 --default-ulimit nproc=1024:1024 >"$tmp/dockerd.log" 2>&1 &
docker=(docker -H "unix://$tmp/docker.sock")
retry 10 "${docker[@]}" version >/dev/null 2>&1 || fail "dockerd did not start: $(tail -n 5 "$tmp/dockerd.log")"

mkdir "$tmp/image"
cp "$program" "$tmp/image/affinity"
tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
"${docker[@]}" import "$tmp/image.tar" affinity-test >/dev/null

# Every container's cgroup is under one named after the test, which the
# runner removes.
run=("${docker[@]}" run --rm --pull=never --network=none --cgroup-parent="/$AFFINITY_NAME" "${security[@]}")
container_cases "${run[@]}" -- affinity-test /affinity

# The release's image, run with no command: its entrypoint runs; from the
# docker archive, which every docker loads (packaging/README.md).
archive=$(image_archive)
name=$(loaded_image "$archive" docker "${docker[@]}" load -i)
container_cases "${run[@]}" -- "$name"
