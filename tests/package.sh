#!/usr/bin/env bash
# Installs the program as users do and finds it, and its manual page, where
# they would look.
#
# usage: package.sh install|deb BUILD_DIR
# Exits 77, which CTest counts as skipped, where the deb case cannot run.
set -euo pipefail

mode="$1"
build="$2"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# check PROGRAM: it runs and prints the four lines
check_runs() {
	local out
	out=$("$1")
	grep -Eq '^running on CPU [0-9]+$' <<<"$out" || fail "$1 printed: $out"
	[[ "$(wc -l <<<"$out")" == 4 ]] || fail "$1 printed: $out"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

case "$mode" in
install)
	cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
	[[ -f "$tmp/prefix/share/man/man1/affinity.1" ]] || fail "no manual page under the prefix"
	check_runs "$tmp/prefix/bin/affinity"

	DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >/dev/null
	[[ -x "$tmp/stage/usr/bin/affinity" && -f "$tmp/stage/usr/share/man/man1/affinity.1" ]] ||
		fail "DESTDIR not honoured"
	echo "ok: --prefix and DESTDIR"
	;;
deb)
	[[ "$(id -u)" == 0 ]] || skip "installing a package needs root"
	command -v dpkg >/dev/null || skip "dpkg is not installed"
	! dpkg -s affinity >/dev/null 2>&1 || skip "a package named affinity is installed already"
	command -v man >/dev/null || skip "man is not installed (apt-get install man-db)"

	cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null
	deb=("$tmp"/affinity_*_amd64.deb)
	[[ -f "${deb[0]}" ]] || fail "no package named affinity_VERSION_amd64.deb"
	dpkg-deb -f "${deb[0]}" Maintainer Description
	trap 'dpkg -r affinity >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
	dpkg -i "${deb[0]}" >/dev/null

	hash -r
	[[ "$(type -P affinity)" == /usr/bin/affinity ]] || fail "affinity on PATH is $(type -P affinity)"
	check_runs affinity
	[[ "$(man -w affinity)" == /usr/share/man/man1/affinity.1* ]] || fail "man -w affinity: $(man -w affinity)"

	dpkg -r affinity >/dev/null
	hash -r
	[[ ! -e /usr/bin/affinity ]] || fail "still installed after dpkg -r"
	echo "ok: installed, found on PATH and by man, removed"
	;;
*)
	fail "unknown mode $mode"
	;;
esac
