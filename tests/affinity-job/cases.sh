#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# affinity-job on each line of the table in cases: real output of each
# launcher's form, faults made on purpose from it, and bad input, each a
# case that compares every byte it prints and its exit status; and the
# picture it draws, which rsvg-convert must render.
# packages: librsvg2-bin python3
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$1"
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t job < <(program_command "$2")

inputs="$tmp/inputs"
cp -r "$here/fixtures" "$inputs"
mkdir "$inputs/made"
# Task 1's rows show CPU 1, where Slurm set CPU 0 and it ran.
sed 's/^1: 100000000000 000000000000$/1: 010000000000 000000000000/' "$inputs/slurm/out" >"$inputs/made/rows"
# The output of a job that was cut short, in the middle of a line.
head -c 200 "$inputs/slurm/out" >"$inputs/made/cut"
: >"$inputs/made/empty"
# The start of an ELF header, which holds no newline.
printf '\177ELF\2\1\1\0\0\0\0\0\0\0\0\0\2\0>\0' >"$inputs/made/binary"
awk 'BEGIN { for (k = 0; k < 1000000; k++) print "0: 100000000000 000000000000" }' >"$inputs/made/million"
{ cat "$inputs/mpich/out"; printf '[0] %05000d\n' 0; } >"$inputs/made/long"
echo 'hello' >"$inputs/made/unknown"
# Open MPI's report with its rsh launcher's own warning, as a busy machine gets.
{ cat "$inputs/openmpi41/err"; echo '[node1:00446] plm:rsh: Warning: setpgid(456,456) failed in parent with errno=Permission denied(13)'; } >"$inputs/made/warned"
# A Grid Engine array job's files, whose tasks start at 1.
cp "$inputs/condor/out.0" "$inputs/made/job.o77.1"
cp "$inputs/condor/out.1" "$inputs/made/job.o77.2"
# Numbers past what they may be: a task's, a CPU's, a range's.
echo '9999999: running on CPU 0' >"$inputs/made/far-task"
echo '99999999999999999999: running on CPU 0' >"$inputs/made/past-long"
sed '1s/.*/running on CPU 4294967296/' "$inputs/condor/out.0" >"$inputs/made/out.0"
sed '1s/.*/running on CPU 999999999999/' "$inputs/condor/out.1" >"$inputs/made/out.1"
sed '1s/core:0-1/pu:0-9999999/' "$inputs/openmpi50/err" >"$inputs/made/wide"
# A last line too long, with no newline after it.
{ cat "$inputs/mpich/out"; printf '[0] %05000d' 0; } >"$inputs/made/long-last"
# A job started by hand under salloc, its messages around Slurm's.
{ echo 'salloc: Granted job allocation 3'; cat "$inputs/slurm-cores/err"; echo 'salloc: Relinquishing job allocation 3'; } >"$inputs/made/salloc"
# A node's name of a byte that is not UTF-8, which JSON cannot hold as it is.
sed 's/node1/n\xffde1/' "$inputs/slurm/err" >"$inputs/made/odd-node"
# Launchers of the test's own for the run form, each named as the real
# one: it says what it was given, as srun says its words, then prints a
# fixture's lines, tagged as the options affinity-job adds would have them.
# fake DIR NAME BODY: made/DIR/NAME, a shell script of BODY, which
# expands its own words
fake() {
	mkdir -p "$inputs/made/$1"
	printf '#!/bin/sh\necho "%s: given: $*" >&2\n%s\n' "$2" "$3" >"$inputs/made/$1/$2"
	chmod +x "$inputs/made/$1/$2"
}
# shellcheck disable=SC2016 # each BODY is the script's own
{
	fake bin srun 'cat slurm-cores/err >&2; cat slurm-cores/out'
	fake bin salloc 'echo "salloc: Granted job allocation 3" >&2; while [ "${1#*/}" = "$1" ]; do shift; done; "$@"; s=$?; echo "salloc: Relinquishing job allocation 3" >&2; exit $s'
	fake failed srun 'cat slurm/err >&2; cat slurm/out; echo "srun: error: node2: task 3: Exited with exit code 3" >&2; exit 3'
	fake killed srun 'head -n 2 slurm/out; kill -9 $$'
	fake silent srun 'exit 0'
	fake bin mpirun '[ "$1" != --version ] || { echo "mpirun (Open MPI) 4.1.4"; exit 0; }; cat openmpi41/err >&2; cat openmpi41/out'
	fake hydra mpiexec '[ "$1" != --version ] || { echo "HYDRA build details:"; exit 0; }; cat mpich/out'
	fake other mpiexec 'echo "mpiexec of no MPI it knows"'
}
# Two tasks' lines with no tag, as an srun without -l prints them.
cat "$inputs/condor/out.0" "$inputs/condor/out.1" >"$inputs/made/untagged"

# Every case runs in the memory a site's batch system may leave a task,
# as a static build can; a sanitizer's or an emulator's reservations are
# larger than that alone.
memory=262144
if ((${#job[@]} > 1)) || [[ "$(ldd "${job[0]}" 2>/dev/null || true)" == *libasan* ]]; then
	under="the sanitizers"
	((${#job[@]} == 1)) || under="an emulator"
	echo "# no memory limit: the command runs under $under" >&2
	memory=unlimited
fi

# judged NAME STATUS [<INPUT] ARGUMENT...: the table's case, INPUT (or
# nothing) on its standard input
judged() {
	local name="$1" want="$2" input=/dev/null status=0
	shift 2
	if [[ "$1" == '<'* ]]; then
		input="$inputs/${1#<}"
		shift
	fi
	(cd "$inputs" && ulimit -v "$memory" && exec "${job[@]}" "$@") <"$input" >"$tmp/$name" 2>"$tmp/$name.err" || status=$?
	if [[ " $* " == *" --json "* && -s "$tmp/$name" ]]; then
		need python3 python3
		python3 -m json.tool "$tmp/$name" >/dev/null || fail "its standard output is not JSON, as python3 -m json.tool reads it"
	fi
	cat "$tmp/$name.err" >>"$tmp/$name"
	diff -u "$here/expected/$name" "$tmp/$name" >&2 || fail "it printed otherwise, as shown"
	((status == want)) || fail "it exited $status, not $want"
}
while read -r name status arguments; do
	[[ -n "$name" && "$name" != '#'* ]] || continue
	# shellcheck disable=SC2086 # the table's words
	each_case "$name" judged "$name" "$status" $arguments
done <"$here/cases"

# unwritten WHAT OUT ARGUMENT...: output that cannot be written to OUT
# (/dev/full, or pipe: one that no one reads) is said, with exit status
# 2, never lost or a signal
unwritten() {
	local what="$1" out="$2" status=0
	shift 2
	if [[ "$out" == pipe ]]; then
		(cd "$inputs" && exec "${job[@]}" "$@") >&4 2>"$tmp/unwritten.err" || status=$?
	else
		(cd "$inputs" && exec "${job[@]}" "$@") >"$out" 2>"$tmp/unwritten.err" || status=$?
	fi
	((status == 2)) || fail "it exited $status, not 2"
	grep -qx "affinity-job: $what" "$tmp/unwritten.err" || fail "it said otherwise: $(cat "$tmp/unwritten.err")"
}
each_case "standard output full" unwritten "standard output: No space left on device" /dev/full mpich/out
each_case "--svg to a full disk" unwritten "/dev/full: No space left on device" /dev/null --svg /dev/full mpich/out
# The pipe's reader has gone: the shell holds both ends of a FIFO, opens
# it to write, then closes the only reader.
mkfifo "$tmp/pipe"
# shellcheck disable=SC2094 # one FIFO, both of its ends on purpose
exec 3<>"$tmp/pipe" 4>"$tmp/pipe" 3<&-
each_case "a closed pipe" unwritten "standard output: Broken pipe" pipe mpich/out
exec 4>&-

# drawn: the job drawn as a picture, which rsvg-convert renders
drawn() {
	need rsvg-convert librsvg2-bin
	(cd "$inputs" && "${job[@]}" --svg "$tmp/job.svg" slurm/err slurm/out) >/dev/null || [[ $? == 1 ]] ||
		fail "affinity-job --svg failed"
	grep -c '<rect ' "$tmp/job.svg" | grep -qx $((2 * 48 + 1)) || fail "the picture holds no cell for each CPU of two nodes"
	capture rsvg-convert -o "$tmp/job.png" "$tmp/job.svg" >/dev/null
	[[ "$(head -c 4 "$tmp/job.png" | od -An -c | tr -d ' ')" == '211PNG' ]] || fail "rsvg-convert made no PNG"
}
each_case "--svg" drawn

# pictured: the guide's picture is what affinity-job draws of the job of
# 128 tasks on 32 nodes, and rsvg-convert renders it
pictured() {
	need rsvg-convert librsvg2-bin
	(cd "$inputs" && "${job[@]}" --tasks 128 --svg "$tmp/guide.svg" slurm-cores/err slurm-cores/out) >/dev/null ||
		fail "affinity-job --svg failed"
	cmp "$here/../../doc/job.svg" "$tmp/guide.svg" ||
		fail "doc/job.svg is not what affinity-job draws now: make it anew with affinity-job --tasks 128 --svg doc/job.svg tests/affinity-job/fixtures/slurm-cores/err tests/affinity-job/fixtures/slurm-cores/out"
	capture rsvg-convert -o "$tmp/guide.png" "$tmp/guide.svg" >/dev/null
}
each_case "the guide's picture" pictured

# paged: the manual page's Slurm example (launcher.slurm-scale's
# sample), its affinity-job command on the Slurm job of the fixtures,
# which is of that shape, prints what the page says
paged() {
	local record
	mkdir "$tmp/records" "$tmp/bin"
	sample_records "$tmp/records" doc/affinity-job.1.in
	sample_command affinity-job "$2"
	record=$(grep -l '^launcher[.]slurm-scale$' "$tmp/records"/*:*) || fail "the page marks no example of launcher.slurm-scale"
	sample_each "$record" paged_command
}
paged_command() {
	[[ "$3" != affinity-job* ]] || sample_compare "$inputs/slurm" 0 "$@"
}
each_case "the manual page's example" paged "$@"
cases_done
