# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The documents' samples, each run by the test that its marker names, on
# the line before its block:
#   <!-- sample: TEST -->
#   <!-- sample: TEST varies: WORD... -->
# In a block, a line "$ COMMAND" is run as it stands, by sh, with the
# build's program as `affinity` on PATH, and the lines up to the next
# command are what it prints on standard output and error together; lines
# "> MORE" right after it continue the command, as the shell's prompt
# shows them.  The
# lines may come in any order, as tasks' lines do; each must be printed,
# and nothing else unless the block holds a line "...".  What a line
# "running on CPU N" names, and each WORD, may be anything (a PID, a
# host's name); every other character must be the same.  Every CPU that
# a "running on CPU" line names is in the rows of its own tag.  The
# harness sources this file.
# shellcheck disable=SC2154 # tmp, program and allowed: the harness's setup
samples_source="$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)"

# sample_blocks NAME DIR: each block marked for the test NAME, into
# DIR/block.N: a line FILE:LINE, a line of the words that vary, then its
# lines
sample_blocks() {
	(cd "$samples_source" && awk -v name="$1" -v dir="$2" '
		$1 == "<!--" && $2 == "sample:" && $NF == "-->" {
			marked = $3 == name ? FILENAME ":" FNR : ""
			varies = ""
			if ($4 == "varies:") for (k = 5; k < NF; k++) varies = varies " " $k
			next
		}
		marked && /^```/ && !inside { inside = 1; n++; print marked >(dir "/block." n); print varies >(dir "/block." n); next }
		inside && /^```/ { inside = 0; marked = ""; next }
		inside { print >(dir "/block." n) }
		!inside && !/^$/ { marked = "" }
	' README.md doc/*.md)
}

# document_samples [--skip WHY] DIR [COMMAND...]: each sample marked with
# this test's name (AFFINITY_TEST) a case, its commands run in DIR, by
# COMMAND where given (on_node 1, say); with --skip, each case skips, for
# WHY (a machine whose shape is not the sample's).  The caller ends its cases (cases_done).  A script runs
# as several tests (launcher.NAME, guest.NAME.RELEASE), and a document
# may mark samples of only some: package.docs sees that every sample is
# marked, and for a test whose script calls this.
document_samples() {
	local why="" dir blocks="$tmp/sample-blocks" block
	if [[ "$1" == --skip ]]; then
		why="$2"
		shift 2
	fi
	dir="$1"
	shift
	sample_runner=("$@")
	[[ -n "${AFFINITY_TEST:-}" ]] || fail "document_samples: AFFINITY_TEST, the test's name, is not set"
	mkdir -p "$dir" "$blocks" "$tmp/bin"
	sample_blocks "$AFFINITY_TEST" "$blocks"
	if [[ -z "$(find "$blocks" -name 'block.*')" ]]; then
		echo "note: no document marks a sample of $AFFINITY_TEST" >&2
		return 0
	fi
	# The program as `affinity`, and the build's affinity-job; under the
	# emulator where this machine does not run them.
	sample_command affinity "$program"
	sample_command affinity-job "$(dirname "$program")/job/affinity-job"
	for block in "$blocks"/block.*; do
		if [[ -n "$why" ]]; then
			each_case "sample $(head -n 1 "$block")" skip "$why"
		else
			each_case "sample $(head -n 1 "$block")" sample_block "$block" "$dir"
		fi
	done
}

# sample_command NAME PROGRAM: PROGRAM as NAME on the samples' PATH
sample_command() {
	if runs_here "$2"; then
		ln -sf "$2" "$tmp/bin/$1"
	else
		printf '#!/bin/sh\nexec %s %s "$@"\n' "$AFFINITY_EMULATOR" "$2" >"$tmp/bin/$1"
		chmod 755 "$tmp/bin/$1"
	fi
}

# sample_each BLOCK FUNCTION ARG...: for each command of the block,
# FUNCTION ARG... WHERE VARIES COMMAND LINE..., the LINEs those it prints
sample_each() {
	local block="$1" where varies command="" want=() line
	shift
	{
		read -r where
		read -r varies
		while IFS= read -r line; do
			if [[ "$line" == '> '* && -n "$command" && ${#want[@]} == 0 ]]; then
				command+=$'\n'"${line#> }"
			elif [[ "$line" == '$ '* ]]; then
				[[ -z "$command" ]] || "$@" "$where" "$varies" "$command" "${want[@]}"
				command=${line#\$ } want=()
			else
				want+=("$line")
			fi
		done
	} <"$block"
	[[ -n "$command" ]] || fail "$where: the block holds no command"
	"$@" "$where" "$varies" "$command" "${want[@]}"
}

# sample_block BLOCK DIR: the block's commands, each against its lines;
# a machine without the block's CPUs, those of its rows, of its launchers'
# masks and of its taskset, can neither run it nor show its rows, and
# skips before its first command
sample_block() {
	local lines line need cpu
	mapfile -t lines < <(tail -n +3 "$1")
	need=$(sample_cpus "${lines[@]}")
	for line in "${lines[@]}"; do
		[[ ! "$line" =~ ^\$\ .*taskset\ -c\ ([0-9,-]+) ]] || need+=",${BASH_REMATCH[1]}"
	done
	for cpu in $(cpus_in "${need#,}"); do
		in_list "$cpu" "$allowed" || skip "$(head -n 1 "$1"): the sample shows CPU $cpu, and this test may use $allowed"
	done
	sample_each "$1" sample_compare "$2"
}

# sample_compare DIR WHERE VARIES COMMAND LINE...: COMMAND, run in DIR,
# prints the LINEs
sample_compare() {
	local dir="$1" where="$2" varies="$3" command="$4" out="$tmp/sample.out" status=0
	shift 4
	# An assignment's command is the shell's.  A command that is not
	# installed is a fault of the test, which skips as a whole with the
	# reason where the machine lacks what it runs, or of the document.
	[[ "${command%% *}" == *=* ]] || PATH="$tmp/bin:$PATH" command -v "${command%% *}" >/dev/null ||
		fail "$where: ${command%% *} is not installed, and the test did not skip for it"
	# The directory is entered last: a runner may enter a namespace.
	# shellcheck disable=SC2016 # the inner shell's
	run_to "$out" - "${sample_runner[@]}" env PATH="$tmp/bin:$PATH" sh -c 'cd "$0" && eval "$1"' "$dir" "$command" || status=$?
	((status == 0)) || fail "$where: $command exited $status: $(cat "$out")"
	sample_fits "$where" "$varies" "$command" "$out" "$@"
}

# sample_fits WHERE VARIES COMMAND OUT LINE...: what COMMAND printed, in
# the file OUT, is the LINEs
sample_fits() {
	local where="$1" varies="$2" command="$3" out="$4"
	shift 4
	: >"$tmp/sample.want"
	(($# == 0)) || printf '%s\n' "$@" >"$tmp/sample.want"
	awk -v varies="$varies" '
		# A line of the sample, with \001 where anything of [A-Za-z0-9._-]
		# may stand: for each varying word, where it stands as a word.
		function pattern(line,   n, words, k, rest, at, done, before, after) {
			sub(/running on CPU [0-9]+$/, "running on CPU \001", line)
			n = split(varies, words, " ")
			for (k = 1; k <= n; k++) {
				done = ""; rest = line
				while ((at = index(rest, words[k])) > 0) {
					before = at > 1 ? substr(rest, at - 1, 1) : substr(done, length(done), 1)
					after = substr(rest, at + length(words[k]), 1)
					if (before !~ /[A-Za-z0-9._-]/ && after !~ /[A-Za-z0-9._-]/)
						done = done substr(rest, 1, at - 1) "\001"
					else
						done = done substr(rest, 1, at - 1 + length(words[k]))
					rest = substr(rest, at + length(words[k]))
				}
				line = done rest
			}
			return line
		}
		function fits(line, want,   n, parts, k) {
			n = split(want, parts, "\001")
			for (k = 1; k <= n; k++) {
				if (k > 1) {
					if (!match(line, /^[A-Za-z0-9._-]+/)) return 0
					line = substr(line, RLENGTH + 1)
				}
				if (substr(line, 1, length(parts[k])) != parts[k]) return 0
				line = substr(line, length(parts[k]) + 1)
			}
			return line == ""
		}
		FNR == NR { if ($0 == "...") more = 1; else want[++wants] = pattern($0); next }
		{ got[++gots] = $0 }
		# Each CPU a "running on" line names must be in its tag'"'"'s rows.
		match($0, /running on CPU [0-9]+$/) {
			tag = substr($0, 1, RSTART - 1)
			running[gots] = tag; cpu[gots] = substr($0, RSTART + 15) + 0
		}
		{
			tag = substr($0, 1, length($0) - 25); row = substr($0, length($0) - 24)
			if (row ~ /^[01]+ [01]+$/ && length(row) == 25) { sub(/ /, "", row); rows[tag] = rows[tag] row }
		}
		END {
			for (w = 1; w <= wants; w++) {
				for (g = 1; g <= gots; g++) if (!used[g] && fits(got[g], want[w])) break
				if (g > gots) { print "not printed: " want[w]; bad = 1 } else used[g] = 1
			}
			for (g = 1; g <= gots; g++) {
				if (!more && !used[g]) { print "printed, not in the sample: " got[g]; bad = 1 }
				if (!(g in running)) continue
				r = rows[running[g]]; inside = 0
				for (k = 0; k * 24 < length(r); k += 2) if (substr(r, k * 24 + cpu[g] + 1, 1) == "1") inside = 1
				if (!inside) { print "a CPU outside its rows: " got[g]; bad = 1 }
			}
			exit bad
		}
	' "$tmp/sample.want" "$out" >"$tmp/sample.diff" ||
		fail "$where: \$ $command"$'\n'"$(cat "$tmp/sample.diff")"$'\n'"it printed:"$'\n'"$(cat "$out")"
	echo "  $where: \$ ${command%%$'\n'*}"
}

# sample_cpus LINE...: the CPUs that the LINEs show, as a list: those of
# the rows, each row after its tag, and those of the masks a launcher
# says it set ("mask 0x4 set"), which a machine of fewer CPUs gives
# otherwise, or spreads over its nodes otherwise
sample_cpus() {
	local line row rows=() k cpu
	{
		for line in "$@"; do
			row=${line: -25}
			[[ ! "$row" =~ ^[01]{12}\ [01]{12}$ ]] || rows+=("${row/ /}")
			[[ ! "$line" =~ mask\ 0x([0-9a-fA-F]+)\ set ]] || mask_cpus "${BASH_REMATCH[1]}"
		done
		for ((k = 0; k < ${#rows[@]}; k++)); do
			row=${rows[k]}
			for ((cpu = 0; cpu < 24; cpu++)); do
				[[ "${row:cpu:1}" != 1 ]] || echo $((cpu + k % 2 * 24))
			done
		done
	} | sort -n -u | as_list
}

# mask_cpus HEX: the CPUs of a mask in hexadecimal, a line each
mask_cpus() {
	local hex="$1" k digit bit
	for ((k = 0; k < ${#hex}; k++)); do
		digit=$((16#${hex: -k-1:1}))
		for bit in 0 1 2 3; do
			((digit >> bit & 1)) && echo $((k * 4 + bit))
		done
	done
	return 0
}

# samples_on_two_cores DIR [COMMAND...]: document_samples, for samples of
# a machine whose CPUs 0 and 1 are two cores of one thread each, which
# skip elsewhere
samples_on_two_cores() {
	if [[ "$(siblings 0)" == 0 && "$(siblings 1)" == 1 ]] && in_list 0 "$allowed" && in_list 1 "$allowed"; then
		document_samples "$@"
	else
		document_samples --skip "the sample's CPUs 0 and 1 are two cores of one thread each; here they are not, or not both allowed" "$@"
	fi
}
