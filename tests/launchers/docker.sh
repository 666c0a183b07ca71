#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docker run with --cpuset-cpus, with no cpuset and with a CPU quota, from
# an image that holds the program alone, made here by docker import, then
# from the release's image archive: no registry is asked.  containerd and
# dockerd are started by the test with their own roots and sockets, no
# bridge, no firewall and no forwarding; what they write to fixed places
# is put back.
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
setup "$1"
need_runnable "$program"

container_test "this test starts container daemons"
need dockerd docker.io
need containerd containerd
need runc runc
parent="affinity-test-$$"
preserve /etc/docker /run/docker /run/containerd /opt/containerd /var/lib/docker /var/lib/containerd
on_exit unmount_under "$tmp"
cgroup_parent "$parent"
# A host with AppArmor on needs its parser for docker's default profile.
security=()
if [[ "$(cat /sys/module/apparmor/parameters/enabled 2>/dev/null)" == Y ]] &&
	! command -v apparmor_parser >/dev/null; then
	echo "note: AppArmor is on and apparmor_parser is missing, so containers run with apparmor=unconfined"
	security=(--security-opt apparmor=unconfined)
fi

# The daemons and every shim they start are in the test's cgroup, so the
# end of the test stops them all.
containerd --root "$tmp/containerd" --state "$tmp/containerd-state" \
	--address "$tmp/containerd.sock" >"$tmp/containerd.log" 2>&1 &
dockerd --data-root "$tmp/data" --exec-root "$tmp/exec" --pidfile "$tmp/dockerd.pid" \
	-H "unix://$tmp/docker.sock" --containerd "$tmp/containerd.sock" \
	--bridge=none --iptables=false --ip6tables=false --ip-forward=false --ip-masq=false \
	--storage-driver=vfs --exec-opt native.cgroupdriver=cgroupfs \
	--default-ulimit nofile=1024:1024 --default-ulimit nproc=1024:1024 >"$tmp/dockerd.log" 2>&1 &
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
	echo "== docker run $* ${image[*]}" >&2
	capture timeout -k 5 30 "${docker[@]}" run --rm --pull=never --network=none \
		--cgroup-parent="/$parent" "${security[@]}" "$@" "${image[@]}"
}

image=(affinity-test /affinity)
container_cases

# The release's image, run with no command: its entrypoint runs.  Docker
# before 25 loads no OCI archive, so the docker archive beside it.
image_tools_or_done
image=("$(loaded_image "$(image_archive)" docker "${docker[@]}" load -i)")
container_cases
