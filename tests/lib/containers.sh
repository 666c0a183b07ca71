# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the container engines' tests share.
# shellcheck source=tests/lib/harness.sh
. "${BASH_SOURCE[0]%/*}/harness.sh"

# need_container WHY: what a container engine's test needs: root, the
# static build (an image holds the program alone), and the opt-in, for WHY
need_container() {
	need_root "running containers with cpusets"
	need_static "$program"
	need_opt_in "$1"
}

# image_archive: the OCI image archive of the program's build, which the
# test image.archive makes before the tests that need it ("# needs: image")
image_archive() {
	local build archive
	build=$(dirname "$program")
	archive="$build/affinity-$(build_version "$build")-oci.tar"
	[[ -s "$archive" ]] || skip "no image archive $archive: the test image.archive makes it, as root with buildah and skopeo"
	echo "$archive"
}

# image_name ARCHIVE: the name the archive's image loads as
image_name() {
	local version=${1##*/affinity-}
	echo "localhost/affinity:${version%-oci.tar}"
}

# loaded_image ARCHIVE KIND LOAD...: the name of the image in the OCI
# ARCHIVE, once its KIND archive (oci or docker) is loaded by `LOAD... FILE`
loaded_image() {
	local archive="$1" kind="$2"
	shift 2
	capture "$@" "${archive%-oci.tar}-$kind.tar" >&2
	image_name "$archive"
}

# has_platform ARCHIVE ARCH: the archive's index holds an image for ARCH.
# grep reads it all: one that stopped at the first match would end tar by
# SIGPIPE, which pipefail takes for no match.
has_platform() {
	(($(tar -xOf "$1" --wildcards 'blobs/sha256/*' | grep -ac "\"platform\":{\"architecture\":\"$2\"" || true) > 0))
}

# binfmt_for QEMU: a binfmt handler runs the programs of qemu-QEMU-static
# (aarch64, s390x, ...): the machine's, or one named after the test, which
# the runner removes, with the magic and mask qemu-user-static gives it
binfmt=/proc/sys/fs/binfmt_misc
binfmt_for() {
	local conf="/usr/lib/binfmt.d/qemu-$1.conf" offset magic mask
	[[ -r "$conf" ]] || return 1
	IFS=: read -r _ _ _ offset magic mask _ <"$conf"
	# The test's /proc is its own, without the machine's binfmt_misc mount.
	[[ -e "$binfmt/register" ]] || mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
	! grep -lqx "magic ${magic//\\x/}" "$binfmt"/* 2>/dev/null || return 0
	# F: the kernel opens the emulator now, so it runs inside containers too.
	echo ":$AFFINITY_NAME-$1:M:$offset:$magic:$mask:$(command -v "qemu-$1-static"):F" >"$binfmt/register"
}

# container_cases RUN... -- IMAGE...: runs `RUN... OPTION... IMAGE...`,
# which must print the program's output, with --cpuset-cpus set to one
# CPU, a range and a list with holes; with no cpuset, which leaves the mask
# inherited; and with a CPU quota, which limits time, not placement, so
# the mask stays whole; each a case of the test's table
container_cases() {
	local run=() names=() range holes case options
	split_at_dashes run names "$@"
	set -- "${names[@]}"
	range=$(a_range 3)
	range=${range:-${cpus[0]}}
	holes=$(with_holes)
	# Each case: the CPUs it must show, then the options.
	for case in "${cpus[-1]} --cpuset-cpus=${cpus[-1]}" "$range --cpuset-cpus=$range" \
		${holes:+"$holes --cpuset-cpus=$holes"} "$allowed" "$allowed --cpus=1"; do
		read -ra options <<<"${case#* }"
		[[ "$case" == *" "* ]] || options=()
		# The engine makes the container's cgroup at its hierarchy's top,
		# whose cpuset is the node's, not the cgroup's that holds this test.
		if [[ "${options[*]}" != *--cpuset-cpus* ]] && ! whole_cpuset; then
			each_case "${options[*]:-no cpuset}" skip "the container's cgroup has the node's cpuset, $(cat /sys/devices/system/cpu/online), not this test's cgroup's, $(cpuset_cpus)"
		else
			each_case "${options[*]:-no cpuset}" container_shows "${case%% *}" "${run[@]}" "${options[@]}" "$@"
		fi
	done
}
# container_shows LIST COMMAND...: the container COMMAND runs prints the
# report of exactly LIST
container_shows() {
	local list="$1" out
	shift
	echo "== $*"
	# A container in an emulated guest beside a suite of others starts
	# in tens of seconds; the bound is for one that hangs.
	out=$(capture timeout -k 5 120 "$@")
	printf '%s\n' "$out"
	check "$list" "$out"
}

# need_podman WHY RUNTIME: what a test of podman with the OCI runtime
# RUNTIME (runc, crun) needs, for WHY; what it writes to fixed places
# becomes the test's own
need_podman() {
	need_container "$1"
	need podman podman
	need "$2" "$2"
	private /var/lib/containers
}

# podman_engine RUNTIME: podman with images, containers and state in the
# test's directories, and the OCI runtime RUNTIME, a word a line
podman_engine() {
	printf '%s\n' podman --root "$tmp/storage" --runroot "$tmp/run" --tmpdir "$TMPDIR" \
		--storage-driver vfs --cgroup-manager cgroupfs --events-backend none --runtime "$1"
}

# podman_run RUNTIME: podman_engine's run, a word a line: no network, no
# pull, and every container's cgroup under one named after the test, which
# the runner removes.  Root here may lack CAP_SYS_RESOURCE, so the limits
# stay at what it has.
podman_run() {
	podman_engine "$1"
	printf '%s\n' run --rm --pull=never --network=none --cgroup-parent="/$AFFINITY_NAME" \
		--ulimit nofile=1024:1024 --ulimit nproc=1024:1024
}

# pulled_image ARCHIVE PLATFORM ENGINE...: the release's image for the
# OCI PLATFORM, pulled from ARCHIVE into podman's ENGINE..., and checked
# for that platform with its entrypoint and labels; prints its name
pulled_image() {
	local archive="$1" platform="$2" oci_arch name
	shift 2
	IFS=/ read -r _ oci_arch _ <<<"$platform"
	capture "$@" pull -q --platform "$platform" "oci-archive:$archive" >&2
	name=$(image_name "$archive")
	configured "$@" -- "$name" "$oci_arch" >&2
	echo "$name"
}

# configured ENGINE... -- NAME ARCH: the loaded image NAME is for ARCH, with
# its entrypoint and labels
configured() {
	local engine=() rest=() want out format='{{.Architecture}} {{.Config.Entrypoint}}'
	split_at_dashes engine rest "$@"
	set -- "${rest[@]}"
	want="$2 [/affinity] affinity ${1##*:} MIT"
	format+=' {{index .Labels "org.opencontainers.image.title"}}'
	format+=' {{index .Labels "org.opencontainers.image.version"}}'
	format+=' {{index .Labels "org.opencontainers.image.licenses"}}'
	out=$(capture "${engine[@]}" image inspect --format "$format" "$1")
	[[ "$out" == "$want" ]] || fail "image config: '$out', not '$want'"
	echo "# ok: $1 is for $2, with its entrypoint and labels"
}

# need_charliecloud WHY: what a test of Charliecloud needs, for WHY
need_charliecloud() {
	need_container "$1"
	need ch-run charliecloud-runtime
}

# ch_image: a directory that holds the release's image for ch-run, which
# reads no image archive without a registry: the docker archive's one layer
ch_image() {
	local archive layer image="$tmp/image"
	archive=$(image_archive)
	archive="${archive%-oci.tar}-docker.tar"
	mkdir -p "$image"
	layer=$(tar -xOf "$archive" manifest.json | sed -n 's/.*"Layers":\["\([^"]*\)".*/\1/p')
	tar -xOf "$archive" "$layer" | tar -x -C "$image"
	# ch-run mounts these over the image's own, which must exist.
	mkdir "$image/dev" "$image/proc" "$image/sys" "$image/tmp"
	chmod 755 "$tmp"
	echo "$image"
}

# imported_image NAME IMPORT...: the image NAME, which holds the program
# alone, as /affinity, made by `IMPORT... TARBALL NAME` (podman or docker
# import)
imported_image() {
	local name="$1"
	shift
	mkdir "$tmp/image"
	cp "$program" "$tmp/image/affinity"
	tar -C "$tmp/image" -cf "$tmp/image.tar" affinity
	"$@" "$tmp/image.tar" "$name" >/dev/null
}

# need_docker WHY: what a test of docker needs, for WHY; what its daemons
# write to fixed places becomes the test's own
need_docker() {
	local path
	need_container "$1"
	need dockerd docker.io
	need docker "docker.io (Debian 12), docker-cli (Debian 13)"
	need containerd containerd
	need runc runc
	for path in /etc/docker /opt/containerd /var/lib/docker /var/lib/containerd; do
		private "$path"
	done
}

# docker_daemons RUNTIME: containerd and dockerd of the test's own, with
# their roots and sockets in its directory, no bridge, no firewall and no
# forwarding, and the OCI runtime RUNTIME registered beside runc (runc:
# none more); prints the docker command that talks to them, a word a line
docker_daemons() {
	local runtimes=()
	[[ "$1" == runc ]] || runtimes=(--add-runtime "$1=$(command -v "$1")")
	containerd --root "$tmp/containerd" --state "$tmp/containerd-state" \
		--address "$tmp/containerd.sock" >"$tmp/containerd.log" 2>&1 &
	dockerd --data-root "$tmp/data" --exec-root "$tmp/exec" --pidfile "$tmp/dockerd.pid" \
		-H "unix://$tmp/docker.sock" --containerd "$tmp/containerd.sock" \
		--bridge=none --iptables=false --ip6tables=false --ip-forward=false --ip-masq=false \
		--storage-driver=vfs --exec-opt native.cgroupdriver=cgroupfs --cgroup-parent="/$AFFINITY_NAME" \
		--default-ulimit nofile=1024:1024 --default-ulimit nproc=1024:1024 "${runtimes[@]}" >"$tmp/dockerd.log" 2>&1 &
	# In a guest on a busy machine the two take tens of seconds to start.
	retry 60 docker -H "unix://$tmp/docker.sock" version >/dev/null 2>&1 ||
		fail "dockerd did not start: $(tail -n 5 "$tmp/dockerd.log" "$tmp/containerd.log")"
	printf '%s\n' docker -H "unix://$tmp/docker.sock"
}

# docker_run DOCKER...: its run, a word a line: no network, no pull; the
# daemon puts every container's cgroup under one named after the test,
# which the runner removes.  A host with AppArmor on needs its parser for
# docker's default profile.
docker_run() {
	printf '%s\n' "$@" run --rm --pull=never --network=none
	! unconfined || printf '%s\n' --security-opt apparmor=unconfined
}

# unconfined: whether containers run unconfined here, where AppArmor is on
# and the parser that loads an engine's default profile is missing; says so
unconfined() {
	[[ "$(cat /sys/module/apparmor/parameters/enabled 2>/dev/null)" == Y ]] &&
		! command -v apparmor_parser >/dev/null || return 1
	echo "note: AppArmor is on and apparmor_parser is missing, so containers run unconfined" >&2
}

# need_crun_layout RUN...: `RUN...` runs a container, unless crun refuses
# this machine's cgroups: v1 with v2 beside it holding a controller (a
# hybrid layout), which runc takes; then the test skips, in crun's words
need_crun_layout() {
	local out
	if ! out=$(timeout -k 5 30 "$@" 2>&1); then
		out=${out##*crun: }
		[[ "$out" != *"hybrid mode not supported"* ]] || skip "crun refuses this machine's cgroup layout: ${out%%$'\n'*}"
		fail "the container did not run: $out"
	fi
}

# podman_imported RUNTIME: container_cases under podman with the OCI runtime
# RUNTIME, from an image of the program alone that podman import makes
podman_imported() {
	local engine run
	need_podman "this test runs a container engine" "$1"
	mapfile -t engine < <(podman_engine "$1")
	mapfile -t run < <(podman_run "$1")
	imported_image localhost/affinity-test "${engine[@]}" import
	[[ "$1" != crun ]] || need_crun_layout "${run[@]}" localhost/affinity-test /affinity
	container_cases "${run[@]}" -- localhost/affinity-test /affinity
}

# docker_imported RUNTIME: the same under docker, with RUNTIME registered
# and chosen for each container
docker_imported() {
	local docker run
	need_docker "this test starts container daemons"
	need "$1" "$1"
	mapfile -t docker < <(docker_daemons "$1")
	mapfile -t run < <(docker_run "${docker[@]}")
	run+=(--runtime "$1")
	imported_image affinity-test "${docker[@]}" import
	[[ "$1" != crun ]] || need_crun_layout "${run[@]}" affinity-test /affinity
	container_cases "${run[@]}" -- affinity-test /affinity
}
