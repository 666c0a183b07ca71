#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The modulefile that cmake --install writes, as a site's users load it:
# after `module load affinity` the prefix's programs, affinity and
# affinity-job, are on PATH and their manual pages found by man, and the
# system's pages still are; after
# `module unload affinity` PATH and MANPATH are as they were, set or not.
# With Lmod or Environment Modules, whichever is installed.
# usage: module.sh BUILD_DIR
# packages: lmod man-db
# timeout: 60
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$1/affinity"
need man man-db

init=""
for candidate in /usr/share/lmod/lmod/init/bash /usr/share/modules/init/bash; do
	[[ ! -f "$candidate" ]] || { init="$candidate"; break; }
done
[[ -n "$init" ]] || skip "neither Lmod (apt-get install lmod) nor Environment Modules (environment-modules) is installed"
prefix="$tmp/opt/affinity"
cmake --install "$1" --prefix "$prefix" >/dev/null
version=$(build_version "$1")
[[ -f "$prefix/share/modulefiles/affinity/$version" ]] || fail "no modulefile at share/modulefiles/affinity/$version"

# A user's login shell, with the module command and nothing of ours; it
# prints what the checks below read, a value a line.
mkdir "$tmp/home"
cat >"$tmp/user.sh" <<-USER
	. "$init"
	echo "\$PATH"; echo "\${MANPATH-unset}"
	module use "$prefix/share/modulefiles"
	module load affinity
	command -v affinity; man -w affinity; man -w man; command -v affinity-job; man -w affinity-job
	module unload affinity
	echo "\$PATH"; echo "\${MANPATH-unset}"
USER
echo "module: $init" >&2
# loads MANPATH: the user's shell, which starts with MANPATH as given
# (unset: none), loads the module and unloads it
loads() {
	local environment=(HOME="$tmp/home" USER=user PATH=/usr/local/bin:/usr/bin:/bin) seen
	[[ "$1" == unset ]] || environment+=(MANPATH="$1")
	run_to "$tmp/out" "$tmp/err" env -i "${environment[@]}" bash --noprofile --norc "$tmp/user.sh" ||
		fail "the user's shell failed: $(cat "$tmp/err")"
	mapfile -t seen <"$tmp/out"
	((${#seen[@]} == 9)) || fail "the user's shell printed:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
	[[ "${seen[2]}" == "$prefix/bin/affinity" ]] || fail "after module load, affinity is ${seen[2]}"
	[[ "${seen[3]}" == "$prefix/share/man/man1/affinity.1.gz" ]] || fail "after module load, man -w affinity: ${seen[3]}"
	[[ "${seen[4]}" == /usr/share/man/* ]] || fail "after module load, the system's pages are gone: man -w man: ${seen[4]}"
	[[ "${seen[5]}" == "$prefix/bin/affinity-job" ]] || fail "after module load, affinity-job is ${seen[5]}"
	[[ "${seen[6]}" == "$prefix/share/man/man1/affinity-job.1.gz" ]] || fail "after module load, man -w affinity-job: ${seen[6]}"
	[[ "${seen[7]}" == "${seen[0]}" && "${seen[8]}" == "${seen[1]}" ]] ||
		fail "PATH and MANPATH before '${seen[0]}' '${seen[1]}', after unload '${seen[7]}' '${seen[8]}'"
}
for manpath in unset /usr/share/man; do
	each_case "MANPATH $manpath: loaded, the prefix's programs and pages and the system's pages; unloaded, as before" loads "$manpath"
done
cases_done
