# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Open MPI across the test's nodes (tests/lib/nodes.sh).
# shellcheck source=tests/lib/nodes.sh
. "${BASH_SOURCE[0]%/*}/nodes.sh"

# need_ompi WHY: what a test of Open MPI across nodes needs, and the
# opt-in, for WHY
need_ompi() {
	need mpirun openmpi-bin
	need_opt_in "$1"
}

# ompi_across HOSTFILE N OPTION...: N ranks of the program across the
# hosts of HOSTFILE, with Open MPI's report of where it placed and bound
# each; prints a directory that holds each rank's lines (R) and node
# (R.node, where Open MPI reports it)
ompi_across() {
	local hostfile="$1" n="$2" dir
	shift 2
	dir=$(launch_ranks "$tag_ompi" on_node 1 timeout -k 5 60 mpirun --allow-run-as-root \
		--mca plm_rsh_agent "$(ssh_agent)" --hostfile "$hostfile" -np "$n" --tag-output \
		--report-bindings "$@" "$program")
	# The program writes nothing on standard error: the reports are Open
	# MPI's, as is the warning of its rsh launcher when a child it starts
	# has run exec before the launcher's setpgid of it (a busy machine).
	local reports='^\[[0-9]*,[0-9]*\]<stderr>:\[node[0-9]*:[0-9]*\] MCW rank '
	local setpgid='^\[node[0-9]*:[0-9]*\] plm:rsh: Warning: setpgid\([0-9]*,[0-9]*\) failed in parent with errno=Permission denied\(13\)$'
	if grep -vE "$reports|$setpgid" "$dir/err" >&2; then
		fail "standard error holds more than Open MPI's reports"
	fi
	by_rank "$dir" 's/^\[[0-9]*,[0-9]*\]<stderr>:\[\(node[0-9]*\):[0-9]*\] MCW rank \([0-9]*\) .*/\2\t\1/p' node <"$dir/err"
	echo "$dir"
}

# placed DIR NODE...: rank R ran on the Rth NODE given, as Open MPI reports
placed() {
	local dir="$1" r=0 want
	shift
	for want in "$@"; do
		[[ "$(cat "$dir/$r.node" 2>/dev/null)" == "$want" ]] ||
			fail "rank $r ran on '$(cat "$dir/$r.node" 2>/dev/null)', not $want"
		r=$((r + 1))
	done
	echo "ok: ranks on $*"
}

# ompi_ranks BIND: two ranks of the program on this node, oversubscribed,
# bound to BIND, rank by rank in the directory it prints
ompi_ranks() {
	local dir
	dir=$(launch_ranks "$tag_ompi" timeout -k 5 30 mpirun --allow-run-as-root --oversubscribe -np 2 \
		--tag-output --bind-to "$1" "$program")
	[[ ! -s "$dir/err" ]] || fail "mpirun --bind-to $1 wrote on standard error"
	echo "$dir"
}

# bind_cases CORE... -- CPU...: the cases for a topology whose cores are the
# CORE lists and whose hardware threads the CPUs: two ranks each on a core,
# then each on a thread, and no two ranks on the same
bind_cases() {
	local n cores dir
	n=$(args_before_dashes "$@")
	cores=("${@:1:n}")
	shift $((n + 1))
	if ((n >= 2)); then
		dir=$(ompi_ranks core)
		on_units 2 "$dir" "${cores[@]}"
	else
		echo "note: one core only (${cores[*]}), so no two ranks bound to cores"
	fi
	dir=$(ompi_ranks hwthread)
	on_units 2 "$dir" "$@"
}
