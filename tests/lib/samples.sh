# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The documents' samples, each run by the test that its marker names, on
# the line before its block (in a manual page, the comment before .EX):
#   <!-- sample: TEST -->
#   <!-- sample: TEST varies: WORD... shape: WORD... -->
# In a block, a line "$ COMMAND" is run as it stands, by sh, with the
# build's program as `affinity` on PATH, and the lines up to the next
# command are what it prints on standard output and error together; lines
# "> MORE" right after it continue the command, as the shell's prompt
# shows them.  The
# lines may come in any order, as tasks' lines do; each must be printed,
# and nothing else unless the block holds a line "...".  What a line
# "running on CPU N" names, and each WORD, may be anything (a PID, a
# host's name); every other character must be the same.  Every CPU that
# a "running on CPU" line names is in the rows of its own tag.  A sample
# of a shape runs only in a test of that shape.  The harness sources this
# file.
# packages: cmark-gfm
samples_source="$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)"
# records and document_records, which the samples are read through
# shellcheck source=tests/lib/records.sh
. "${BASH_SOURCE[0]%/*}/records.sh"

# sample_records DIR [DOC...]: every sample of the documents (README.md,
# doc/*.md and the manual pages, or the DOCs, each a path in the source
# tree), a record a file in DIR (samples.awk): Markdown as the documents'
# reader gives it (document_records), and a manual page's examples, the
# lines between .EX and .EE, whose marker is the comment right before
# them (.\" sample: TEST), with the page's escapes undone
sample_records() {
	local dir="$1" doc docs=("${@:2}") markdown=() pages=()
	((${#docs[@]})) || mapfile -t docs < <(cd "$samples_source" && printf "%s\n" README.md doc/*.md doc/*.1.in)
	for doc in "${docs[@]}"; do
		if [[ "$doc" == *.md ]]; then markdown+=("$doc"); else pages+=("$doc"); fi
	done
	: >"$dir/orphans"
	{
		document_records "${markdown[@]}"
		((${#pages[@]} == 0)) || manual_records "${pages[@]}"
	} | records - file,line,kind,text | awk -v dir="$dir" -f "$samples_source/tests/lib/samples.awk"
}

# manual_records PAGE...: a manual page's examples as the documents'
# records of code blocks: what stands between a marker and an example
# makes the marker an orphan
manual_records() {
	local page
	for page in "$@"; do
		awk -v file="$page" -v OFS='\t' '
			function emit(kind, text) { print file, at, "-", kind, "-", "-", "-", text }
			function orphan() { if (marker != "") { at = marker_line; emit("orphan", marker) } marker = "" }
			/^\.EX$/ { at = FNR; emit("sample", marker == "" ? "-" : marker); marker = ""; inside = 1; next }
			/^\.EE$/ { inside = 0; next }
			inside { gsub(/\\-/, "-"); gsub(/\\ /, " "); gsub(/\\/, "\\\\\\\\"); gsub(/\t/, "\\t"); emit("code", $0); next }
			sub(/^\.\\" sample: /, "") { orphan(); marker = "<!-- sample: " $0 " -->"; marker_line = FNR; next }
			{ orphan() }
			END { orphan() }
		' "$samples_source/$page"
	done
}

# sample_blocks NAME DIR: the records (sample_records) of the samples
# marked for the test NAME, in DIR
sample_blocks() {
	local record
	mkdir "$2/all"
	sample_records "$2/all"
	for record in "$2"/all/*:*; do
		[[ "$(sed -n 2p "$record")" != "$1" ]] || mv "$record" "$2/"
	done
	rm -r "$2/all"
}

# document_samples [--shape WORD]... DIR [COMMAND...]: each sample marked
# with this test's name (AFFINITY_TEST) a case, its commands run in DIR,
# by COMMAND where given (on_node 1, say).  A sample whose marker names a
# shape runs only where the test has each of its words (--shape, and
# two-cores where CPUs 0 and 1 are two cores of one thread each, both the
# test's), and skips elsewhere, saying so.  The caller ends its cases
# (cases_done).  A script runs as several tests (launcher.NAME,
# guest.NAME.RELEASE), and a document may mark samples of only some:
# documents.agree sees that every sample is marked, and for a test whose
# script calls this.
document_samples() {
	# shellcheck disable=SC2154 # tmp, allowed and program: the harness's setup
	local shape="" blocks="$tmp/sample-blocks" block dir wrapper=()
	while [[ "$1" == --shape ]]; do
		shape+=" $2"
		shift 2
	done
	dir="$1"
	wrapper=("${@:2}")
	[[ -n "${AFFINITY_TEST:-}" ]] || fail "document_samples: AFFINITY_TEST, the test's name, is not set"
	samples_labelled
	if ! command -v cmark-gfm >/dev/null; then
		each_case "the documents' samples" skip "cmark-gfm, which reads the documents, is not installed (package cmark-gfm)"
		return 0
	fi
	mkdir -p "$dir" "$blocks" "$tmp/bin"
	sample_blocks "$AFFINITY_TEST" "$blocks"
	if [[ -z "$(find "$blocks" -name '*:*')" ]]; then
		echo "# note: no document marks a sample of $AFFINITY_TEST"
		return 0
	fi
	# shellcheck disable=SC2154 # the harness's setup
	[[ "$(siblings 0)" != 0 || "$(siblings 1)" != 1 ]] || ! in_list 0 "$allowed" || ! in_list 1 "$allowed" ||
		shape+=" two-cores"
	# The program as `affinity`, and the build's affinity-job; under the
	# emulator where this machine does not run them.
	# shellcheck disable=SC2154 # the harness's setup
	sample_command affinity "$program"
	sample_command affinity-job "$(dirname "$program")/job/affinity-job"
	for block in "$blocks"/*:*; do
		each_case "sample $(head -n 1 "$block")" sample_block "$block" "$dir" "$shape" "${wrapper[@]}"
	done
}

# samples_labelled: the test's script says in its header that it
# compares samples ("# labels: samples"), which documents.agree asks CTest
samples_labelled() {
	local script="tests/${0##*/tests/}"
	[[ " $(test_header "$(dirname "$program")" "$script" labels) " == *" samples "* ]] ||
		fail "$script compares the documents' samples, and its header lacks the line '# labels: samples'"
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

# sample_each BLOCK FUNCTION ARG...: for each command of the block (a
# record of sample_records), FUNCTION ARG... WHERE VARIES COMMAND LINE...,
# the LINEs those it prints
sample_each() {
	local block="$1" where varies command="" want=() line
	shift
	{
		read -r where
		read -r _
		read -r varies
		read -r _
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

# sample_block BLOCK DIR SHAPE [COMMAND...]: the block's commands, each
# against its lines.  Before its first command, a test without the
# block's shape, or without its CPUs (those of its rows, of its
# launchers' masks and of its taskset), which it can neither run nor
# show, skips.
sample_block() {
	local block="$1" dir="$2" shape="$3" lines line need cpu word
	shift 3
	word=$(sample_shape_lacks "$block" "$shape")
	[[ -z "$word" ]] || skip "$(head -n 1 "$block"): the sample is of the shape $word; this test's:${shape:- none}"
	mapfile -t lines < <(tail -n +5 "$block")
	need=$(sample_cpus "${lines[@]}")
	for line in "${lines[@]}"; do
		[[ ! "$line" =~ ^\$\ .*taskset\ -c\ ([0-9,-]+) ]] || need+=",${BASH_REMATCH[1]}"
	done
	for cpu in $(cpus_in "${need#,}"); do
		in_list "$cpu" "$allowed" || skip "$(head -n 1 "$block"): the sample shows CPU $cpu, and this test may use $allowed"
	done
	sample_each "$block" sample_compare "$dir" "$#" "$@"
}

# sample_shape_lacks BLOCK SHAPE: the first word of the block's shape
# that the words of SHAPE lack; nothing where it has them all
sample_shape_lacks() {
	local words word
	read -ra words < <(sed -n 4p "$1")
	for word in "${words[@]}"; do
		[[ " $2 " == *" $word "* ]] || { echo "$word"; return; }
	done
}

# sample_compare DIR N COMMAND(N words) WHERE VARIES SAMPLE LINE...:
# SAMPLE, run in DIR by COMMAND, prints the LINEs
sample_compare() {
	local dir="$1" wrapper=("${@:3:$2}") out="$tmp/sample.out" status=0 where varies command
	shift $(($2 + 2))
	where="$1" varies="$2" command="$3"
	shift 3
	# An assignment's command is the shell's.  A command that is not
	# installed is a fault of the test, which skips as a whole with the
	# reason where the machine lacks what it runs, or of the document.
	[[ "${command%% *}" == *=* ]] || PATH="$tmp/bin:$PATH" command -v "${command%% *}" >/dev/null ||
		fail "$where: ${command%% *} is not installed, and the test did not skip for it"
	# The directory is entered last: a runner may enter a namespace.
	# shellcheck disable=SC2016 # the inner shell's
	run_to "$out" - "${wrapper[@]}" env PATH="$tmp/bin:$PATH" sh -c 'cd "$0" && eval "$1"' "$dir" "$command" || status=$?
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
