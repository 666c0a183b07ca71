#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents' samples that need no daemon and no guest, each marked
# "<!-- sample: here -->" on the line before its block, are what their
# commands print on this machine.  In a block, a line "$ COMMAND" is run as
# it stands, with the build's program as `affinity` on PATH, and the lines
# up to the next command are what it must print.  The first line,
# "running on CPU N", may name any CPU that the rows show; every other
# line must be the same to the byte.
# usage: samples.sh SOURCE_DIR PROGRAM
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$2"
mapfile -t run < <(program_command)
cd "$1"

# The program as `affinity`, where a command names it.
mkdir "$tmp/bin"
printf '#!/bin/sh\nexec %s "$@"\n' "${run[*]}" >"$tmp/bin/affinity"
chmod 755 "$tmp/bin/affinity"

# Each marked block, as FILE:LINE, then its lines, a block a file.
awk -v dir="$tmp" '
	/^<!-- sample: here -->$/ { marked = FILENAME ":" FNR; sub(/^\.\//, "", marked); next }
	marked && /^```/ && !inside { inside = 1; n++; print marked >(dir "/block." n); next }
	inside && /^```/ { inside = 0; marked = ""; next }
	inside { print >(dir "/block." n) }
	!inside && !/^$/ { marked = "" }
' ./*.md ./*/*.md

# sample FILE: one block's commands, each against its lines
sample() {
	local where command="" want=() line
	{
		read -r where
		while IFS= read -r line; do
			if [[ "$line" == '$ '* ]]; then
				[[ -z "$command" ]] || compare "$where" "$command" "${want[@]}"
				command=${line#\$ } want=()
			else
				want+=("$line")
			fi
		done
	} <"$1"
	[[ -n "$command" ]] || fail "$where: the block holds no command"
	compare "$where" "$command" "${want[@]}"
}

# compare WHERE COMMAND LINE...: COMMAND prints the LINEs
compare() {
	local where="$1" command="$2" out first cpu
	shift 2
	command -v "${command%% *}" >/dev/null || skip "$where: ${command%% *} is not installed"
	if ! run_to "$tmp/out" "$tmp/err" env PATH="$tmp/bin:$PATH" sh -c "$command" || [[ -s "$tmp/err" ]]; then
		# A machine without the sample's CPUs cannot run it; any other
		# failure is one.
		for cpu in $(cpus_in "$(mask_of "$(printf '%s\n' "$@")")"); do
			in_list "$cpu" "$allowed" || skip "$where: the sample runs on CPU $cpu, and this test may use $allowed"
		done
		fail "$where: $command failed: $(cat "$tmp/err")"
	fi
	out=$(<"$tmp/out")
	first=${out%%$'\n'*}
	if ! [[ "$first" =~ ^running\ on\ CPU\ ([0-9]+)$ ]] || ! in_list "${BASH_REMATCH[1]}" "$(mask_of "$out")"; then
		fail "$where: $command printed first: $first"
	fi
	[[ "${out#*$'\n'}" == "$(printf '%s\n' "${@:2}")" ]] ||
		fail "$where: the document says $command prints:"$'\n'"$(printf '%s\n' "$@")"$'\n'"it printed:"$'\n'"$out"
	echo "  $where: $command"
}

[[ -n "$(find "$tmp" -maxdepth 1 -name 'block.*')" ]] || fail "no document marks a sample"
for block in "$tmp"/block.*; do
	each_case "$(head -n 1 "$block")" sample "$block"
done
cases_done
