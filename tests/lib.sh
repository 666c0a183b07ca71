# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers the test scripts share; sourced, not run.  A script that cannot
# run exits 77, which CTest counts as skipped, and says why.

skip() {
	echo "SKIP: $*"
	exit 77
}

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# need COMMAND PACKAGE: skip unless COMMAND is installed
need() {
	command -v "$1" >/dev/null || skip "$1 is not installed (apt-get install $2)"
}

need_root() {
	[[ "$(id -u)" == 0 ]] || skip "$1 needs root"
}

# Tests that change the machine outside their own temporary files and child
# cgroups, or that start daemons, run only when the user asks for them.
need_opt_in() {
	[[ "${AFFINITY_SYSTEM_TESTS:-}" == 1 ]] ||
		skip "$1; set AFFINITY_SYSTEM_TESTS=1 to run it"
}
