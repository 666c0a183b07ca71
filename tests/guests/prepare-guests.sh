#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prepares what the kernel tests (tests/kernels/, tests/guests/guests.sh) boot,
# once per build tree, in BUILD/guests/ARCH for the build's architecture:
# Debian's own kernel, its build configuration and busybox-static, from the
# machine's apt sources,
# and the accelerator this machine gives guests (KVM where a guest boots
# under it, TCG otherwise).  It fetches packages, so it runs outside the
# tests, which have no network.  What is there is kept while the package
# versions stay the same.  With "systemd", also a guest root booted by
# systemd with only cgroup v2, holding Slurm, podman and docker, for each
# release of guests/systemd/releases of the build's architecture, or for
# each RELEASE named.
# usage: tests/guests/prepare-guests.sh prepare BUILD [systemd [RELEASE...]]
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/guests/guests.sh
. "$tests/guests/guests.sh"

[[ "${1:-}" == prepare && -n "${2:-}" ]] || { echo "usage: tests/guests/prepare-guests.sh prepare BUILD [systemd [RELEASE...]]" >&2; exit 2; }
build="$(cd "$2" && pwd)"
arch=$(build_arch "$build")
read -r _ _ _ flavour < <(guest_qemu "$arch") || { echo "prepare-guests: no guests for $arch builds" >&2; exit 1; }
dir="$build/guests/$arch"
mkdir -p "$dir"
echo "$arch" >"$dir/arch"

# The kernel package the metapackage names, and busybox, at the versions
# the archive has now.
kernel=$(apt-cache depends "linux-image-$flavour:$arch" | sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1)
[[ -n "$kernel" ]] || { echo "prepare-guests: no linux-image-$flavour:$arch in the apt sources (dpkg --add-architecture $arch, apt-get update)" >&2; exit 1; }
packages=("$kernel:$arch" "busybox-static:$arch")
versions=$(apt-cache policy "${packages[@]}" | sed -n 's/^ *Candidate: //p' | paste -sd' ')
if [[ "$(cat "$dir/packages" 2>/dev/null)" != "${packages[*]} $versions" || ! -s "$dir/config" ]]; then
	rm -rf "$dir/debs" "$dir/vmlinuz" "$dir/config" "$dir/busybox"
	mkdir "$dir/debs"
	(cd "$dir/debs" && apt-get download -qq -o APT::Sandbox::User=root "${packages[@]}")
	# The kernel, and what it was built with, which the tests ask
	# (need_guest_* and need_kernel_config).  ppc64el's is vmlinux, uncompressed; it boots as the
	# others do.
	dpkg-deb --fsys-tarfile "$dir/debs/${kernel}_"*.deb |
		tar -x -C "$dir/debs" --wildcards './boot/vmlinu[xz]-*' './boot/config-*'
	mv "$dir/debs"/boot/vmlinu[xz]-* "$dir/vmlinuz"
	mv "$dir/debs"/boot/config-* "$dir/config"
	dpkg-deb --fsys-tarfile "$dir/debs/busybox-static_"*.deb | tar -xO ./bin/busybox >"$dir/busybox"
	chmod 755 "$dir/busybox"
	rm -rf "$dir/debs"
	echo "${packages[*]} $versions" >"$dir/packages"
fi
echo "prepare-guests: $dir: $(cat "$dir/packages")"

# KVM where a guest boots under it: some machines have /dev/kvm and hang
# the guest (nested virtualisation), so a guest that powers off at once
# must do so in time.  Those wait out the bound: the systemd guests are
# made meanwhile.
probe_accel() {
	local accel="tcg: no KVM for $arch guests here" probe
	if [[ "$arch" == "$(dpkg --print-architecture)" && -w /dev/kvm ]]; then
		accel="tcg: under KVM a guest did not boot within 20 s here"
		probe="$dir/kvm-probe"
		rm -rf "$probe"
		mkdir "$probe"
		: >"$probe/cases"
		if guest_boot_into "$probe" "$dir" kvm 1 "" 20 >/dev/null 2>&1; then
			accel=kvm
		fi
		rm -rf "$probe"
	fi
	echo "$accel" >"$dir/accel"
	echo "prepare-guests: accelerator: $accel"
}
probe_accel &
prober=$!
if [[ "${3:-}" != systemd ]]; then
	wait "$prober"
	exit
fi
# initrd ROOT: the systemd guest's initramfs: busybox, guests/systemd/init
# and the modules of ROOT's kernel that its modprobe line names, with what
# they need
initrd() {
	local root="$1" ird modules
	ird=$(mktemp -d)
	modules=$(ls "$root/lib/modules")
	mkdir -p "$ird/bin" "$ird/dev" "$ird/proc" "$ird/sys" "$ird/root" "$ird/lib/modules/$modules"
	cp "$dir/busybox" "$ird/bin/busybox"
	install -m 755 "$tests/guests/systemd/init" "$ird/init"
	cp "$root/lib/modules/$modules/modules.dep" "$ird/lib/modules/$modules"
	sed -n 's/^modprobe -a //p' "$tests/guests/systemd/init" | tr ' ' '\n' |
		awk 'NR == FNR { want[$1]; next }
			{ name = $1; sub(/:$/, "", name); sub(/.*\//, "", name); sub(/[.]ko([.]xz)?$/, "", name) }
			name in want { sub(/:$/, "", $1); for (k = 1; k <= NF; k++) print $k }' - "$ird/lib/modules/$modules/modules.dep" |
		sort -u | (cd "$root/lib/modules/$modules" && cpio -pdm --quiet "$ird/lib/modules/$modules")
	# Debian 13 compresses its modules, which busybox's modprobe may not
	# read: they go in whole.
	find "$ird/lib/modules" -name '*.ko.xz' -exec xz -d {} +
	sed -i 's/[.]ko[.]xz\b/.ko/g' "$ird/lib/modules/$modules/modules.dep"
	(cd "$ird" && find . | cpio -o -H newc --quiet)
	rm -rf "$ird"
}
# sources RELEASE DIR: the machine's apt sources, each suite renamed for
# RELEASE's, as files in DIR, a path a line
sources() {
	local codename suite file
	codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
	suite=$(guest_release "$1" suite)
	mkdir -p "$2"
	for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
		[[ -f "$file" ]] || continue
		# Twice: a match takes the blank after it, which the next suite
		# on the line ("bookworm bookworm-updates") then lacks.
		sed -E -e "s/(^|[[:space:]])$codename(-[a-z]+)?([[:space:]]|$)/\\1$suite\\2\\3/g" \
			-e "s/(^|[[:space:]])$codename(-[a-z]+)?([[:space:]]|$)/\\1$suite\\2\\3/g" "$file" >"$2/$(basename "$file")"
		echo "$2/$(basename "$file")"
	done
}

# test_packages RELEASE: what the tests that run in RELEASE's guest need,
# as their own "# packages:" lines say, and the harness's libraries, a
# package a line, as configuring the build read them
test_packages() {
	local in_guest script packages
	in_guest=" $(records "$build/tests/headers" script key=releases value="$1" | paste -sd' ') "
	records "$build/tests/headers" script,value key=packages | while IFS=$'\t' read -r script packages; do
		[[ "$script" != tests/lib/* && "$in_guest" != *" $script "* ]] || tr ' ' '\n' <<<"$packages"
	done | sed '/^$/d' | sort -u
}
# versions RELEASE DIR PACKAGE...: each package, a line with its version,
# that apt resolves from the apt sources in DIR/sources for a root of
# RELEASE holding PACKAGEs as mmdebstrap's apt variant makes it: the
# essential set, apt and PACKAGEs, without their recommends.  Its lists
# stay in DIR.
versions() {
	local arch apt="$2" options
	arch=$(guest_release "$1" arch)
	shift 2
	mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
	: >"$apt/status"
	options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources" -o Dir::State::Lists="$apt/lists"
		-o Dir::State::status="$apt/status" -o Dir::Cache="$apt/cache" -o APT::Architecture="$arch"
		-o APT::Architectures="$arch" -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root)
	apt-get -qq "${options[@]}" update
	apt-get "${options[@]}" -s install --no-install-recommends '?essential' apt "$@" |
		sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p' | sort
}

# systemd_guest RELEASE: the guest of RELEASE, in $dir/systemd/RELEASE: a
# disk image made from an mmdebstrap root without loop mounts, with its
# kernel and initrd beside it, kept while everything it is made from stays
# the same: this folder (its recipe, maker and runner), what the maker
# sources, and each package it would hold, at its version
systemd_guest() {
	local release="$1" guest="$dir/systemd/$1" apt="$dir/systemd/$1.apt" packages extra made list disabled masked generators
	packages=("$(guest_release "$release" kernel)")
	mapfile -t -O "${#packages[@]}" packages < <(guest_recipe packages)
	mapfile -t -O "${#packages[@]}" packages < <(test_packages "$release")
	extra=$(guest_release "$release" packages)
	[[ "$extra" == - ]] || IFS=, read -ra list <<<"$extra"
	[[ "$extra" == - ]] || packages+=("${list[@]}")
	rm -rf "$apt"
	mapfile -t list < <(sources "$release" "$apt/sources")
	made="$release $(recipe_hash)"$'\n'"$(versions "$release" "$apt" "${packages[@]}")"
	if [[ "$(cat "$guest/made" 2>/dev/null)" != "$made" ]]; then
		rm -rf "$guest"
		mkdir -p "$guest"
		disabled=$(guest_recipe disabled | paste -sd' ')
		masked=$(guest_recipe masked | paste -sd' ')
		generators=$(guest_recipe generators | paste -sd' ')
		# shellcheck disable=SC2016 # the hooks' $1 is the root, mmdebstrap's to give
		mmdebstrap --quiet --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' \
			--include="$(IFS=,; echo "${packages[*]}")" \
			--essential-hook="chroot \"\$1\" debconf-set-selections <\"$tests/guests/systemd/debconf\"" \
			--customize-hook="copy-in $tests/guests/systemd/affinity-cases /usr/local/sbin" \
			--customize-hook="copy-in $tests/guests/systemd/affinity-cases.service /etc/systemd/system" \
			--customize-hook='chroot "$1" systemctl enable affinity-cases.service' \
			--customize-hook="chroot \"\$1\" sh -c 'for unit in $disabled; do ! systemctl -q is-enabled \$unit 2>/dev/null || systemctl -q disable \$unit; done'" \
			--customize-hook="chroot \"\$1\" systemctl mask serial-getty@$(guest_release "$release" console).service $masked" \
			--customize-hook="mkdir -p \"\$1/etc/systemd/system-generators\" && for name in $generators; do ln -s /dev/null \"\$1/etc/systemd/system-generators/\$name\"; done" \
			--customize-hook='echo guest >"$1/etc/hostname"' \
			--customize-hook="copy-out /boot $guest" \
			"$(guest_release "$release" suite)" "$guest/root" "${list[@]}"
		mv "$guest"/boot/vmlinuz-* "$guest/vmlinuz"
		rm -rf "${guest:?}/boot"
		initrd "$guest/root" >"$guest/initrd"
		mkfs.ext4 -q -d "$guest/root" -L root "$guest/root.img" 4G
		rm -rf "$guest/root"
		echo "$release" >"$guest/release"
		echo "$made" >"$guest/made"
	fi
	rm -rf "$apt"
	echo "prepare-guests: $guest: $(du -sh --apparent-size "$guest/root.img" | cut -f1) image of $(($(wc -l <"$guest/made") - 1)) packages, made from: $(head -n 1 "$guest/made")"
}

# recipe_hash: what the guest is made from, but its packages: this folder
# and the scripts the maker sources, each file's path and bytes
recipe_hash() {
	(cd "$tests/.." && find tests/guests tests/lib/harness.sh tests/lib/samples.sh cmake/architectures.sh -type f -print0 |
		sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
}

# Every release's guest at once, or those named: each waits on the archive
# and dpkg.
releases=("${@:4}")
((${#releases[@]})) || mapfile -t releases < <(guest_releases)
pids=()
for release in "${releases[@]}"; do
	guest_release "$release" arch >/dev/null || { echo "prepare-guests: no release $release in guests/systemd/releases" >&2; exit 2; }
	[[ "$(guest_release "$release" arch)" == "$arch" ]] || continue
	systemd_guest "$release" &
	pids+=("$!")
done
status=0
for pid in "${pids[@]}" "$prober"; do wait "$pid" || status=1; done
exit "$status"
