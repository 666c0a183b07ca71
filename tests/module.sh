#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The modulefile that cmake --install writes, as a site's users load it:
# after `module load affinity` the prefix's program is on PATH and its
# manual page found by man; after `module unload affinity` PATH and
# MANPATH are as they were.  With Lmod or Environment Modules, whichever
# is installed.
# usage: module.sh BUILD_DIR
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/lib/harness.sh"
setup "$1/affinity"
need man man-db

init=""
for candidate in /usr/share/lmod/lmod/init/bash /usr/share/modules/init/bash; do
	[[ ! -f "$candidate" ]] || { init="$candidate"; break; }
done
[[ -n "$init" ]] || skip "neither Lmod (apt-get install lmod) nor Environment Modules (environment-modules) is installed"
prefix="$tmp/opt/affinity"
cmake --install "$1" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
[[ -f "$prefix/share/modulefiles/affinity/$version" ]] || fail "no modulefile at share/modulefiles/affinity/$version"

# A user's login shell, with the module command and nothing of ours; it
# prints what the checks below read, a value a line.
mkdir "$tmp/home"
cat >"$tmp/user.sh" <<-USER
	. "$init"
	echo "\$PATH"; echo "\${MANPATH-unset}"
	module use "$prefix/share/modulefiles"
	module load affinity
	command -v affinity; man -w affinity
	module unload affinity
	echo "\$PATH"; echo "\${MANPATH-unset}"
USER
run_to "$tmp/out" "$tmp/err" env -i HOME="$tmp/home" USER=user PATH=/usr/local/bin:/usr/bin:/bin \
	bash --noprofile --norc "$tmp/user.sh" || fail "the user's shell failed: $(cat "$tmp/err")"
mapfile -t seen <"$tmp/out"
((${#seen[@]} == 6)) || fail "the user's shell printed:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
echo "module: $(basename "$(dirname "$(dirname "$(dirname "$init")")")") ($init)"
[[ "${seen[2]}" == "$prefix/bin/affinity" ]] || fail "after module load, affinity is ${seen[2]}"
[[ "${seen[3]}" == "$prefix/share/man/man1/affinity.1.gz" ]] || fail "after module load, man -w: ${seen[3]}"
echo "ok: loaded, affinity is $prefix/bin/affinity and its page $prefix/share/man/man1/affinity.1.gz"
[[ "${seen[4]}" == "${seen[0]}" && "${seen[5]}" == "${seen[1]}" ]] ||
	fail "PATH and MANPATH before '${seen[0]}' '${seen[1]}', after unload '${seen[4]}' '${seen[5]}'"
echo "ok: unloaded, PATH and MANPATH as they were"
