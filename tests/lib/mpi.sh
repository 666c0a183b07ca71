# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # tmp and program: the harness's, from setup
# Open MPI across the test's nodes (tests/lib/nodes.sh).
# shellcheck source=tests/lib/nodes.sh
. "${BASH_SOURCE[0]%/*}/nodes.sh"

# ompi_test WHY: what a test of Open MPI across nodes needs, and the
# opt-in, for WHY
ompi_test() {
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
	dir=$(mktemp -d -p "$tmp")
	echo "== mpirun -np $n $*" >&2
	run_to "$dir/out" - on_node 1 timeout -k 5 60 mpirun --allow-run-as-root \
		--mca plm_rsh_agent "$(ssh_agent)" --hostfile "$hostfile" -np "$n" --tag-output \
		--report-bindings "$@" "$program" || { cat "$dir/out" >&2; fail "mpirun $*"; }
	cat "$dir/out" >&2
	# The program writes nothing on standard error: the reports are Open MPI's.
	if grep '<stderr>:' "$dir/out" | grep -v '<stderr>:\[node[0-9]*:[0-9]*\] MCW rank ' >&2; then
		fail "standard error holds more than Open MPI's reports"
	fi
	by_rank "$dir" "$tag_ompi" <"$dir/out"
	by_rank "$dir" 's/^\[[0-9]*,[0-9]*\]<stderr>:\[\(node[0-9]*\):[0-9]*\] MCW rank \([0-9]*\) .*/\2\t\1/p' node <"$dir/out"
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
