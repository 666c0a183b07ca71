#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# elf_for, which the package tests ask whether a package holds a program
# of its own architecture, tells every architecture of the table from
# every other: a header made from each line is taken for that one alone.
# The build's program is its own architecture's, and a script is no ELF.
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"

# header ARCH FILE: the first 20 bytes of a program for ARCH, as its line
# of the table gives them
header() {
	local machine class data word order
	IFS=: read -r machine class data <<<"$(architecture "$1" elf)"
	word=$(printf '%04x' "$machine")
	[[ "$data" == LSB ]] || word="${word:2:2}${word:0:2}"
	order=1
	[[ "$data" == LSB ]] || order=2
	printf '%b' "\\x7fELF\\x0$((class / 32))\\x0$order\\x01" >"$2"
	head -c 11 /dev/zero >>"$2"
	printf '%b' "\\x${word:2:2}\\x${word:0:2}" >>"$2"
}

mapfile -t all < <(architectures)
((${#all[@]} > 1)) || fail "the table has no architectures"
for arch in "${all[@]}"; do
	header "$arch" "$tmp/$arch"
	for other in "${all[@]}"; do
		if [[ "$other" == "$arch" ]]; then
			elf_for "$tmp/$arch" "$other" || fail "$arch's header is not taken for $arch: $(od -An -tx1 "$tmp/$arch")"
		elif elf_for "$tmp/$arch" "$other"; then
			fail "$arch's header is taken for $other's"
		fi
	done
	echo "# ok: $arch's header ($(architecture "$arch" elf)) is $arch's alone"
done

arch=$(build_arch "$(dirname "$program")")
elf_for "$program" "$arch" || fail "the build's program is not taken for $arch's: $(file -b "$program")"
echo "# ok: the build's program is $arch's"
! elf_for "$tests/tools/skipped.sh" "$arch" || fail "a script is taken for an $arch program"
echo "# ok: a script is no program"
