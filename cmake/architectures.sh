# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The shell's reader of architectures.txt, beside it; CMake's is
# Architectures.cmake.  Sourcing it defines functions only.
architectures_table="$(cd "${BASH_SOURCE[0]%/*}" && pwd)/architectures.txt"

# architectures: the Debian names of every architecture of the table, in
# its order, a line each
architectures() {
	awk '!/^#/ && NF { if (n++) print $1 }' "$architectures_table"
}

# architecture ARCH COLUMN: the Debian architecture ARCH's value in COLUMN,
# a name of the table's first line; fails, saying why, where either is not
# in the table
architecture() {
	awk -v arch="$1" -v column="$2" '
		/^#/ || !NF { next }
		!n++ { for (k = 1; k <= NF; k++) if ($k == column) at = k; next }
		$1 == arch { found = 1; if (at) print $at }
		END {
			if (!at) { print "architectures.txt has no column " column >"/dev/stderr"; exit 1 }
			if (!found) { print "architectures.txt has no architecture " arch >"/dev/stderr"; exit 1 }
		}' "$architectures_table"
}

# architecture_runs ARCH HOST: whether machines of the Debian architecture
# HOST run ARCH's programs without an emulator
architecture_runs() {
	[[ "$1" == "$2" || ",$(architecture "$1" native)," == *",$2,"* ]]
}

# architecture_packages ARCH: the packages that ARCH's cross build and its
# suite need on x86-64, a line each: its cross compiler, its musl where
# Debian has one, and what its programs need to run there
architecture_packages() {
	local runtime
	echo "g++-$(architecture "$1" triple)"
	[[ "$(architecture "$1" musl)" == - ]] || echo "musl-dev:$1"
	runtime=$(architecture "$1" runtime)
	[[ "$runtime" == - ]] || tr , '\n' <<<"$runtime"
}

# architecture_markdown: the README's table of the architectures that
# x86-64 cross-builds, made from the table
architecture_markdown() {
	local arch note
	echo "| ARCH | architecture | packages to install |"
	echo "|---|---|---|"
	for arch in $(architectures); do
		[[ "$arch" != amd64 ]] || continue
		note=""
		[[ "$(architecture "$arch" musl)" != - ]] || note=" (Debian 12 has no musl for it: static glibc)"
		echo "| \`$arch\` | $(architecture "$arch" name | tr + ' ') | \`$(architecture_packages "$arch" | paste -sd' ')\`$note |"
	done
}
