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

# alone ARCH: a header made from ARCH's line is taken for ARCH's alone
alone() {
	local other
	header "$1" "$tmp/$1"
	for other in "${all[@]}"; do
		if [[ "$other" == "$1" ]]; then
			elf_for "$tmp/$1" "$other" || fail "$1's header is not taken for $1: $(od -An -tx1 "$tmp/$1")"
		elif elf_for "$tmp/$1" "$other"; then
			fail "$1's header is taken for $other's"
		fi
	done
}

mapfile -t all < <(architectures)
((${#all[@]} > 1)) || fail "the table has no architectures"
for arch in "${all[@]}"; do
	each_case "$arch's header ($(architecture "$arch" elf)) is $arch's alone" alone "$arch"
done
# own_program ARCH: the build's program is taken for ARCH's; a script is none
own_program() {
	elf_for "$program" "$1" || fail "the build's program is not taken for $1's: $(file -b "$program")"
}
no_script() {
	! elf_for "$tests/tools/skipped.sh" "$1" || fail "a script is taken for an $1 program"
}
arch=$(build_arch "$(dirname "$program")")
each_case "the build's program is $arch's" own_program "$arch"
each_case "a script is no program" no_script "$arch"
cases_done
