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
