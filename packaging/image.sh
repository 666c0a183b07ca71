#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the OCI image archive: an image index with one image a platform,
# each holding the stripped static program alone at /affinity, its
# entrypoint.  buildah writes it from scratch, in storage of its own; no
# registry is asked.  With SOURCE_DATE_EPOCH set, two runs give the same
# image digest.  Beside it, skopeo writes the first build's image as a
# docker archive, which every docker load takes (packaging/README.md).
# usage: image.sh OUTPUT VERSION DESCRIPTION BUILD_DIR...
#   OUTPUT ends in -oci.tar, and the docker archive in -docker.tar.
#   Each BUILD_DIR is a configured and built tree, for one architecture.
set -euo pipefail
output="$1" version="$2" description="$3"
shift 3

for tool in buildah skopeo; do
	command -v "$tool" >/dev/null || { echo "image: $tool is not installed (apt-get install $tool)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'buildah "${storage[@]}" rm --all >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
storage=(--root "$tmp/storage" --runroot "$tmp/run" --storage-driver vfs)
export TMPDIR="$tmp"
name="localhost/affinity:$version"
created=() first_arch=""
[[ -z "${SOURCE_DATE_EPOCH:-}" ]] || created=(--timestamp "$SOURCE_DATE_EPOCH")

buildah "${storage[@]}" manifest create "$name" >/dev/null
# shellcheck source=cmake/architectures.sh
. "$(dirname "$0")/../cmake/architectures.sh"
for build in "$@"; do
	# The package's architecture, and the OCI platform the table gives it.
	arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
	platform=$(architecture "$arch" oci)
	IFS=/ read -r _ oci_arch variant <<<"$platform"
	platform_options=(--os linux --arch "$oci_arch" ${variant:+--variant "$variant"})
	cmake --install "$build" --prefix "$tmp/$arch" --strip >/dev/null
	box=$(buildah "${storage[@]}" from "${platform_options[@]}" scratch)
	buildah "${storage[@]}" copy --quiet --chmod 0755 "$box" "$tmp/$arch/bin/affinity" /affinity >/dev/null
	buildah "${storage[@]}" config "${platform_options[@]}" --entrypoint '["/affinity"]' \
		--label org.opencontainers.image.title=affinity \
		--label "org.opencontainers.image.version=$version" \
		--label org.opencontainers.image.licenses=MIT \
		--label "org.opencontainers.image.description=$description" "$box"
	buildah "${storage[@]}" commit --quiet "${created[@]}" --format oci "$box" "localhost/affinity-$arch" >/dev/null
	buildah "${storage[@]}" manifest add "$name" "containers-storage:localhost/affinity-$arch" >/dev/null
	echo "image: $platform from $build"
	first_arch=${first_arch:-$oci_arch}
done
docker_archive="${output%-oci.tar}-docker.tar"
rm -f "$output" "$docker_archive"
buildah "${storage[@]}" manifest push --quiet --all --format oci "$name" "oci-archive:$output:$name"
echo "image: $output, $name"
skopeo copy --quiet --override-arch "$first_arch" "oci-archive:$output:$name" "docker-archive:$docker_archive:$name"
echo "image: $docker_archive, $name for linux/$first_arch"
