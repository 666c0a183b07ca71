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

# ompi_version: the major version of the Open MPI that mpirun reports
ompi_version() {
	capture mpirun --version | sed -n 's/^mpirun (Open MPI) \([0-9]*\)\..*/\1/p'
}

# ompi_reported ERR R: the CPUs that Open MPI's --report-bindings, in the
# file ERR, says it bound rank R to, as a list.  Open MPI 4.1 marks each
# hardware thread, in hwloc's logical order, "B" where bound
# ("[BB/..][../..]"); 5.0 names hwloc's logical objects, numbered across
# the machine ("package[1][core:2-3]").
ompi_reported() {
	local err="$1" r="$2" where k marks=() locations=()
	if (($(ompi_version) >= 5)); then
		# The last object, numbered across the machine, not the package.
		where=$(sed -n "s/.* Rank $r bound to [a-z]*\[[0-9]*\]\[\([a-z]*:[0-9,-]*\)\]$/\1/p" "$err")
		locations=("${where/#hwt:/pu:}")
	else
		where=$(sed -n "s/.* MCW rank $r bound to .*: \(\[.*\]\)$/\1/p" "$err" | tr -d '[]/')
		for ((k = 0; k < ${#where}; k++)); do
			[[ "${where:k:1}" != B ]] || marks+=("pu:$k")
		done
		locations=("${marks[@]}")
	fi
	[[ -n "${locations[*]}" ]] || fail "Open MPI reports no binding of rank $r:"$'\n'"$(cat "$err")"
	capture hwloc-calc --physical-output -I pu "${locations[@]}"
}

# hwloc_units TYPE: each TYPE (core, pu) of the topology hwloc sees, its
# CPUs as a list, one a line.  Open MPI binds from that topology, which a
# cpuset cgroup narrows and the CPU mask it was started with does not.
hwloc_units() {
	local n k
	need hwloc-calc hwloc
	n=$(capture hwloc-calc --number-of "$1" all)
	for ((k = 0; k < n; k++)); do
		capture hwloc-calc --physical-output --intersect pu "$1:$k"
	done
}

# Open MPI's rsh launcher warns when a child it starts has run exec
# before the launcher's own setpgid of it, which a busy machine makes
# likely: the launch is as sound as without it.
ompi_setpgid_said='\[node[0-9]*:[0-9]*\] plm:rsh: Warning: setpgid\([0-9]*,[0-9]*\) failed in parent'
ompi_setpgid="^$ompi_setpgid_said with errno=Permission denied\\(13\\)\$"

# without_setpgid_warning COMMAND...: COMMAND, its standard error in
# line with its output but without that warning, nor affinity-job's
# quote of it (the run form shows its launcher's own words)
without_setpgid_warning() {
	local quoted="^affinity-job: mpirun.s error:[0-9]+: \"$ompi_setpgid_said"
	{ "$@" 2>&1 1>&3 3>&- | { grep -vE "$ompi_setpgid|$quoted" || true; } >&2; } 3>&1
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
	# MPI's, as is the warning of its rsh launcher.
	local reports='^\[[0-9]*,[0-9]*\]<stderr>:\[node[0-9]*:[0-9]*\] MCW rank '
	if grep -vE "$reports|$ompi_setpgid" "$dir/err" >&2; then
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
	echo "# ok: ranks on $*"
}

# ompi_ranks BIND: two ranks of the program on this node, oversubscribed,
# bound to BIND, rank by rank in the directory it prints; each rank's
# rows are the CPUs Open MPI's report says it bound it to, but on a
# topology file given in place of the machine's, of which Open MPI 4.1
# reports nothing ("bound to : ")
ompi_ranks() {
	local dir r
	dir=$(launch_ranks "$tag_ompi" timeout -k 5 30 mpirun --allow-run-as-root --oversubscribe -np 2 \
		--tag-output --report-bindings --bind-to "$1" "$program")
	if grep -v ' bound to \| not bound' "$dir/err" >&2; then
		fail "mpirun --bind-to $1 wrote more than its report on standard error"
	fi
	[[ "$1" == none || -n "${OMPI_MCA_hwloc_base_topo_file:-}" ]] || for r in 0 1; do
		[[ "$(mask_of "$(cat "$dir/$r")")" == "$(ompi_reported "$dir/err" "$r")" ]] ||
			fail "rank $r runs on CPUs $(mask_of "$(cat "$dir/$r")"), not the $(ompi_reported "$dir/err" "$r") Open MPI reports"
	done
	echo "$dir"
}

# bind_cases CORE... -- CPU...: the cases for a topology whose cores are the
# CORE lists and whose hardware threads the CPUs: two ranks each on a core,
# then each on a thread, and no two ranks on the same
bind_cases() {
	local core_lists=() thread_lists=()
	split_at_dashes core_lists thread_lists "$@"
	each_case "--bind-to core" bound_ranks core "${core_lists[@]}"
	each_case "--bind-to hwthread" bound_ranks hwthread "${thread_lists[@]}"
}

# bound_ranks BIND UNIT...: two ranks bound to BIND, each on a UNIT of its
# own; skips where there are fewer than two UNITs
bound_ranks() {
	local bind="$1" dir
	shift
	(($# >= 2)) || skip "one $bind only ($*), so no two ranks bound to one each"
	dir=$(ompi_ranks "$bind")
	on_units 2 "$dir" "$@"
}

# mpiexec can write to a proxy's control socket after the proxy, its ranks
# done, has closed it; it then says so, where a SIGPIPE would end it
# silently.  Busy machines see it most.
hydra_race='error writing to control socket'

# hydra_ranks [RUNNER...] -- OPTION...: MPICH's mpiexec.hydra (by its full
# name: mpirun may be Open MPI's) with OPTIONs, its own then the command,
# each rank's lines tagged, run by RUNNER (on_node 1, for one of the test's
# nodes); prints the directory of its ranks' lines (launch_ranks).  It
# writes nothing on standard error.
hydra_ranks() {
	local runner=() options=() dir
	split_at_dashes runner options "$@"
	dir=$(launch_ranks_again "$hydra_race" "$tag_hydra" "${runner[@]}" timeout -k 5 60 \
		env --ignore-signal=PIPE mpiexec.hydra -prepend-rank "${options[@]}")
	[[ ! -s "$dir/err" ]] || fail "mpiexec.hydra wrote on standard error"
	echo "$dir"
}
