#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, packages and releases the program as users and packagers do,
# and checks the results the way distributions check them.
#
# usage: package.sh MODE BUILD_DIR SOURCE_DIR
#   install       cmake --install with a prefix and with DESTDIR
#   deb           the .deb: its contents and lintian
#   deb-install   dpkg -i the .deb on this machine, find it, remove it (opt-in)
#   rpm           the .rpm: its name, rpmlint, an install into a throwaway root
#   dist          the source release: its files, its own build and suite,
#                 and rpmbuild -ta
#   reproducible  two builds in two directories give the same bytes
#   image         the OCI image archive: made twice, the same image digest
# packages: git lintian rpm rpmlint file man-db buildah skopeo
# The release builds the program again and runs its whole suite too, and
# so do the two builds of reproducible.
# timeout: 60
# timeout.dist: 150
# timeout.reproducible: 150
# shares.deb-install: package
set -euo pipefail

mode="$1"
build="$2"
source="$3"
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$build/affinity"

version=$(build_version "$build")
# The packages' architectures, which are the build's target's.
deb_arch=$(cpack_setting "$build" CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
rpm_arch=$(cpack_setting "$build" CPACK_RPM_PACKAGE_ARCHITECTURE)
toolchain=$(cache_value "$build" CMAKE_TOOLCHAIN_FILE)
target=$(cache_value "$build" AFFINITY_ARCH)

# The builds made here take the build's options: the release's and the
# reproducible ones are of the same kind.
mapfile -t options < <(build_options "$build")
echo "note: builds here take the build's options: ${options[*]}" >&2

# installed_output [--root ROOT] PROGRAM ARG...: what PROGRAM prints, in
# the root ROOT if given; a build for another machine runs under the
# build's emulator, a static one, which a root gets a copy of
installed_output() {
	local run=() path
	if [[ "$1" == --root ]]; then
		run=(chroot "$2")
		shift 2
	fi
	path="$1"
	shift
	if ! runs_here "$build/affinity"; then
		[[ -n "${AFFINITY_EMULATOR:-}" ]] ||
			fail "this machine does not run the $rpm_arch program, and the build names no emulator to run it"
		if ((${#run[@]})); then
			cp "$AFFINITY_EMULATOR" "${run[1]}/emulator"
			run+=(/emulator)
		else
			run+=("$AFFINITY_EMULATOR")
			path=$(command -v "$path")
		fi
	fi
	capture "${run[@]}" "$path" "$@"
}
# check_runs [--root ROOT] PROGRAM: PROGRAM prints the report of the CPUs
# this test may use
check_runs() {
	check "$allowed" "$(installed_output "$@")"
}
# job_runs [--root ROOT] PROGRAM: PROGRAM is this version's affinity-job
job_runs() {
	local said
	said=$(installed_output "$@" --version)
	[[ "$said" == "affinity-job $version" ]] || fail "$* --version says '$said'"
}

# static_for FILE: the file is a static program for the build's target
static_for() {
	local what
	what=$(file -b "$1")
	echo "file: $what"
	elf_for "$1" "$deb_arch" || fail "$1 is not a program for $deb_arch ($(architecture "$deb_arch" elf)): $what"
	[[ "$what" == *"statically linked"* ]] || fail "$1 is not statically linked: $what"
}

# package KIND: builds the package of that kind into $tmp
package() {
	cpack -G "$1" --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" ||
		fail "cpack -G $1: $(cat "$tmp/cpack.log")"
}

# The release tarball, made by the dist target of a build of $source.
dist() {
	cmake --build "$1" --target dist >/dev/null
	echo "$1/affinity-$version.tar.gz"
}

# The packages ship the static build, whose checks are tuned to it.
need_static_build() {
	[[ "$(cache_value "$build" AFFINITY_STATIC)" == ON ]] || skip "the packages ship the static build; this one is shared"
}

# Checks that are ours to run inside the release's own suite would repeat it.
need_outside_release_check() {
	[[ -z "${AFFINITY_RELEASE_CHECK:-}" ]] || skip "already inside a release check"
}

# Each mode's checks, one case; what they print is the log's.
install_checks() {
	cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
	for page in affinity affinity-job; do
		[[ -f "$tmp/prefix/share/man/man1/$page.1.gz" ]] || fail "no manual page of $page under the prefix"
	done
	check_runs "$tmp/prefix/bin/affinity"
	job_runs "$tmp/prefix/bin/affinity-job"

	DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >/dev/null
	[[ -x "$tmp/stage/usr/bin/affinity" && -f "$tmp/stage/usr/share/man/man1/affinity.1.gz" ]] ||
		fail "DESTDIR not honoured"
} >&2
deb_checks() {
	(umask 002 && package DEB)
	deb="$tmp/affinity_${version}_${deb_arch}.deb"
	[[ -f "$deb" ]] || fail "no package named affinity_${version}_${deb_arch}.deb"
	dpkg-deb -f "$deb" Package Version Architecture Maintainer Description
	dpkg-deb -c "$deb"
	dpkg-deb -x "$deb" "$tmp/deb"
	static_for "$tmp/deb/usr/bin/affinity"
	static_for "$tmp/deb/usr/bin/affinity-job"
	[[ -f "$tmp/deb/usr/share/man/man1/affinity-job.1.gz" ]] || fail "the package holds no manual page of affinity-job"
	# Info tags allowed, each for its reason:
	#   binary-has-unneeded-section: .comment names the compilers of the
	#   program and of the static C library; it is never loaded.
	tolerated='binary-has-unneeded-section'
	# Its temporary files go where the test's do, and end with them.
	TMPDIR="$tmp" lintian --display-info --pedantic --allow-root "$deb" >"$tmp/lintian" 2>&1 || true
	cat "$tmp/lintian"
	if grep -E '^[EWIPX]: ' "$tmp/lintian" | grep -vE "^I: affinity: ($tolerated) "; then
		fail "lintian has the tags above"
	fi
} >&2
deb_install_checks() {
	package DEB
	# The runner removes the package however the test ends.
	dpkg -i "$tmp/affinity_${version}_${deb_arch}.deb" >/dev/null

	hash -r
	[[ "$(type -P affinity)" == /usr/bin/affinity ]] || fail "affinity on PATH is $(type -P affinity)"
	check_runs affinity
	[[ "$(man -w affinity)" == /usr/share/man/man1/affinity.1.gz ]] || fail "man -w affinity: $(man -w affinity)"
	[[ "$(type -P affinity-job)" == /usr/bin/affinity-job ]] || fail "affinity-job on PATH is $(type -P affinity-job)"
	job_runs affinity-job
	[[ "$(man -w affinity-job)" == /usr/share/man/man1/affinity-job.1.gz ]] || fail "man -w affinity-job: $(man -w affinity-job)"

	dpkg -r affinity >/dev/null
	hash -r
	[[ ! -e /usr/bin/affinity ]] || fail "still installed after dpkg -r"
} >&2
rpm_checks() {
	package RPM
	rpm="$tmp/affinity-$version-1.$rpm_arch.rpm"
	[[ -f "$rpm" ]] || fail "no package named affinity-$version-1.$rpm_arch.rpm"
	rpm -qip "$rpm"
	rpm -qlp "$rpm"
	mkdir "$tmp/rpm"
	(cd "$tmp/rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
	static_for "$tmp/rpm/usr/bin/affinity"
	static_for "$tmp/rpm/usr/bin/affinity-job"
	[[ -f "$tmp/rpm/usr/share/man/man1/affinity-job.1.gz" ]] || fail "the package holds no manual page of affinity-job"
	# What rpmlint may say, each for its reason; anything else fails.
	#   E statically-linked-binary: static on purpose, to run in an empty
	#     container image and start fastest.
	#   E no-signature: packages are signed by whoever distributes them.
	#   W position-independent-executable-suggested: a static PIE relocates
	#     itself at every start, which is all this program's cost.
	#   W no-url-tag: the project names no home page yet.
	#   W no-manual-page-for-binary, manpage-not-compressed: the page is
	#     there, gzip-compressed; Debian's rpmlint expects bzip2.
	#   W invalid-license: Debian's rpmlint is configured with no list of
	#     valid licences, so it takes none, MIT included.
	tolerated='E: (statically-linked-binary|no-signature)|W: (position-independent-executable-suggested|no-url-tag|no-manual-page-for-binary|manpage-not-compressed|invalid-license)'
	rpmlint "$rpm" >"$tmp/rpmlint" 2>&1 || true
	cat "$tmp/rpmlint"
	if grep -E "^affinity\\.$rpm_arch: [EW]: " "$tmp/rpmlint" | grep -vE ": ($tolerated)( |$)"; then
		fail "rpmlint says the above"
	fi
	# Its last line says how many packages it checked, which a run that
	# stopped early never prints.
	grep -Eq '^ ?1 packages and 0 specfiles checked; [0-9]+ errors, [0-9]+ warnings' "$tmp/rpmlint" ||
		fail "rpmlint did not finish checking the package"

	rpm --root "$tmp/root" --initdb
	# --ignorearch: a cross build's package is for another machine than this.
	rpm --root "$tmp/root" --nodeps --ignorearch -i "$rpm"
	check_runs --root "$tmp/root" /usr/bin/affinity
	job_runs --root "$tmp/root" /usr/bin/affinity-job
} >&2
dist_checks() {
	tarball=$(dist "$build")
	tar -tzf "$tarball" | grep -v '/$' | sort >"$tmp/packed"
	git -C "$source" ls-tree -r --name-only HEAD | sed "s|^|affinity-$version/|" | sort >"$tmp/tracked"
	echo "affinity-$version/affinity.spec" >>"$tmp/tracked"
	sort -o "$tmp/tracked" "$tmp/tracked"
	diff -u "$tmp/tracked" "$tmp/packed" || fail "the tarball does not hold exactly the tracked files"

	mkdir "$tmp/unpacked"
	tar -xzf "$tarball" -C "$tmp/unpacked"
	# The README's test line, in the unpacked release, with the build's
	# options; as a user runs it: the opt-in tests are the outer suite's.
	(cd "$tmp/unpacked/affinity-$version" && export AFFINITY_RELEASE_CHECK=1 && unset AFFINITY_SYSTEM_TESTS &&
		cmake -B build "${options[@]}" && cmake --build build -j &&
		ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)") \
		>"$tmp/suite.log" 2>&1 || { cat "$tmp/suite.log"; fail "the release's own suite"; }
	tail -n 3 "$tmp/suite.log"

	# --nodeps: this is not an RPM system, so rpm knows no installed packages.
	rpmbuild -ta --nodeps --define "_topdir $tmp/rpmbuild" "$tarball" >"$tmp/rpmbuild.log" 2>&1 ||
		{ cat "$tmp/rpmbuild.log"; fail "rpmbuild -ta"; }
	ls "$tmp/rpmbuild/RPMS/"*/"affinity-$version-1."*.rpm
} >&2
reproducible_checks() {
	export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 1766188800)}"
	for side in a b; do
		cmake -S "$source" -B "$tmp/$side/build" -DBUILD_TESTING=OFF "${options[@]}" >/dev/null
		cmake --build "$tmp/$side/build" -j >/dev/null
		cpack -G "DEB;RPM" --config "$tmp/$side/build/CPackConfig.cmake" -B "$tmp/$side" >/dev/null
		if [[ -e "$source/.git" ]]; then
			cp "$(dist "$tmp/$side/build")" "$tmp/$side"
		fi
	done
	compared=0
	for file in build/affinity "affinity_${version}_${deb_arch}.deb" "affinity-$version-1.$rpm_arch.rpm" \
		"affinity-$version.tar.gz"; do
		[[ -f "$tmp/a/$file" ]] || continue
		cmp "$tmp/a/$file" "$tmp/b/$file" || fail "$file differs between two builds"
		echo "same bytes: $file"
		compared=$((compared + 1))
	done
	((compared >= 3)) || fail "only $compared files were made to compare"
} >&2
image_checks() {
	# The image library keeps a blob cache there.
	private /var/lib/containers
	export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 1766188800)}"
	summary=$(cpack_setting "$build" CPACK_PACKAGE_DESCRIPTION_SUMMARY)
	# The platforms of the builds the image target names too.
	read -ra also <<<"$(cache_value "$build" AFFINITY_IMAGE_BUILDS | tr ';' ' ')"
	for side in a b; do
		bash "$source/packaging/image.sh" "$tmp/$side-oci.tar" "$version" "$summary" "$build" "${also[@]}" >/dev/null
		tar -xOf "$tmp/$side-oci.tar" index.json | grep -o '"digest":"sha256:[0-9a-f]*"' >"$tmp/$side.digest"
	done
	[[ -s "$tmp/a.digest" ]] || fail "the archive's index names no image"
	cmp "$tmp/a.digest" "$tmp/b.digest" || fail "two images differ: $(cat "$tmp/a.digest" "$tmp/b.digest")"
} >&2

case "$mode" in
install)
	each_case "--prefix and DESTDIR" install_checks
	;;
deb)
	need_static_build
	need dpkg-deb dpkg
	need lintian lintian
	need file file
	each_case "contents and lintian" deb_checks
	;;
deb-install)
	need_static_build
	need_root "installing a package"
	need_opt_in "installing a package changes this machine"
	need dpkg dpkg
	need man man-db
	! dpkg -s affinity >/dev/null 2>&1 || skip "a package named affinity is installed already"
	each_case "installed, found on PATH and by man, removed" deb_install_checks
	;;
rpm)
	need_static_build
	need_root "running the program in a chroot"
	need rpmbuild rpm
	need rpmlint rpmlint
	need file file
	each_case "rpmlint, and the program runs from a root that holds the package alone" rpm_checks
	;;
dist)
	need_outside_release_check
	[[ -z "$toolchain" ]] || skip "the source release is the same for every target; the native build checks it"
	[[ "$(cache_value "$build" AFFINITY_LIBC):$(cache_value "$build" AFFINITY_STATIC):$(cache_value "$build" AFFINITY_SANITIZE)" == auto:ON:OFF ]] ||
		skip "the source release is the same for every build; the default build's suite checks it, as a user builds it"
	need git git
	need rpmbuild rpm
	[[ -e "$source/.git" ]] || skip "the source release is made from a git checkout"
	each_case "exactly the tracked files, builds and passes its suite, rpmbuild -ta builds it" dist_checks
	;;
reproducible)
	need_outside_release_check
	need_static_build
	need rpmbuild rpm
	# CPack's .deb generator asks file what each packed file is.
	need file file
	each_case "the same bytes twice" reproducible_checks
	;;
image)
	need_static_build
	need_root "buildah, which writes the image"
	need buildah buildah
	need skopeo skopeo
	each_case "the same image twice" image_checks
	;;
*)
	fail "unknown mode $mode"
	;;
esac
cases_done
