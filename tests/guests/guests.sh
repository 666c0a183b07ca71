# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Guests of the test's own: Debian's kernel, booted by qemu with the vCPUs,
# topology and kernel command line a case asks for, no network device at
# all, and its console in a file.  A tiny guest boots from an initramfs of
# busybox and the static program; its init runs the cases one after the
# other, and what each printed and its exit status come back through the
# console.  The systemd guest boots Debian with systemd and cgroup v2 from
# a disk image that qemu never writes to, with the source and build trees
# and a folder of the test's own shared; a service runs the cases and puts
# what they printed in that folder.  Either powers off when done.
# Everything lives in the test's directory, and qemu is a process of the
# test's namespace.  tests/guests/prepare-guests.sh prepares the kernels and the disk image.
# shellcheck source=tests/lib/harness.sh
. "${BASH_SOURCE[0]%/*}/../lib/harness.sh"

# guest_qemu ARCH: for guests of ARCH, the qemu, its package, the console
# device and the flavour of Debian's kernel (linux-image-FLAVOUR), as
# cmake/architectures.txt gives them; fails where ARCH has no guest
guest_qemu() {
	local qemu
	qemu=$(architecture "$1" qemu_system)
	[[ "$qemu" != - ]] || return 1
	echo "$qemu $(architecture "$1" qemu_package) $(architecture "$1" console) $(architecture "$1" kernel)"
}

# guest_tcg ARCH: TCG's accelerator option for ARCH's guests, as
# cmake/architectures.txt says (tcg_thread), however many vCPUs
guest_tcg() {
	echo "tcg,thread=$(architecture "$1" tcg_thread)"
}

# guest_qemu_run DIR ARCH ACCEL SMP BOUND MEMORY OPTION...: qemu for ARCH
# under ACCEL (kvm, tcg, or qemu's own -accel option) with -smp SMP and MEMORY, no network device and
# its console in DIR/console, for at most BOUND seconds; qemu's own words
# in DIR/qemu.out, its exit status in DIR/qemu.status (124: cut at BOUND)
# and the seconds it ran in DIR/qemu.seconds
guest_qemu_run() {
	local dir="$1" arch="$2" accel="$3" smp="$4" bound="$5" memory="$6" qemu options status=0 begun=$SECONDS
	shift 6
	read -r qemu _ _ _ < <(guest_qemu "$arch")
	IFS=+ read -ra options <<<"$(architecture "$arch" options)"
	case "$accel" in
	kvm) options+=(-accel kvm -cpu host) ;;
	tcg) options+=(-accel "$(guest_tcg "$arch")") ;;
	*) options+=(-accel "$accel") ;;
	esac
	echo "$bound" >"$dir/qemu.bound"
	local command=("$qemu" -nodefaults -no-user-config -display none -nic none -no-reboot -m "$memory"
		-smp "$smp" "${options[@]}" "$@" -serial "file:$dir/console")
	run_to "$dir/qemu.out" - timeout -k 5 "$bound" "${command[@]}" || status=$?
	# qemu itself may crash before the guest writes a byte (7.2, on a
	# loaded machine): the guest never ran, so it boots once more, and
	# says so.
	if ((status == 139)) && [[ ! -s "$dir/console" ]] && ((SECONDS - begun < bound / 2)); then
		echo "note: $qemu crashed before the guest's first byte; booting it again" >&2
		status=0
		run_to "$dir/qemu.out" - timeout -k 5 "$((bound - (SECONDS - begun)))" "${command[@]}" || status=$?
	fi
	echo "$status" >"$dir/qemu.status"
	echo "$((SECONDS - begun))" >"$dir/qemu.seconds"
}

# guest_bound: how long a guest may run: until a little before the runner's
# deadline (AFFINITY_DEADLINE), so that a guest that hangs is cut, and says
# so, before the test is
guest_bound() {
	local left=600
	[[ -z "${AFFINITY_DEADLINE:-}" ]] || left=$((AFFINITY_DEADLINE - $(date +%s) - 15))
	((left >= 10)) || fail "the runner's deadline leaves no time for a guest"
	echo "$left"
}

# guest_tools ROOT: this machine's commands named on standard input, a line
# each, copied into the guest's ROOT at their paths with the libraries
# they load, for a guest of this machine's architecture
guest_tools() {
	local root="$1" tool path
	while read -r tool; do
		path=$(command -v "$tool") || fail "$tool is not installed here, to copy into the guest"
		# shellcheck disable=SC2046 # a path a word
		copy_at_paths "$root" "$path" $(libraries_of "$path")
	done
}

# guest_machine GUEST SETTING: the tiny or the systemd guest's SETTING
# (memory, smp), as its file machine says
guest_machine() {
	awk -v setting="$2" '!/^#/ && $1 == setting { print $2; found = 1 } END { exit !found }' \
		"${BASH_SOURCE[0]%/*}/$1/machine"
}

# guest_recipe LIST: the lines of the systemd guest's LIST (packages,
# masked, disabled, generators) but its comments
guest_recipe() {
	sed -e '/^#/d' -e '/^[[:space:]]*$/d' "${BASH_SOURCE[0]%/*}/systemd/$1"
}

# guest_numa MEMORY LIST...: qemu's options for a NUMA node a LIST, the CPUs
# it holds ("0-1", "0,2"), node K the K-th, each with its share of the
# guest's MEMORY (MiB)
guest_numa() {
	local k=0 list range ranges size=$(($1 / ($# - 1)))
	shift
	for list in "$@"; do
		printf ' -object memory-backend-ram,id=m%d,size=%dM -numa node,nodeid=%d,memdev=m%d' "$k" "$size" "$k" "$k"
		IFS=, read -ra ranges <<<"$list"
		for range in "${ranges[@]}"; do printf ',cpus=%s' "$range"; done
		k=$((k + 1))
	done
	echo
}

# guest_boot_into DIR KERNEL_DIR ACCEL SMP CMDLINE BOUND [PROGRAM]: boots the
# kernel of KERNEL_DIR (tests/guests/prepare-guests.sh) with -smp SMP and CMDLINE, under ACCEL
# (kvm, tcg), to run DIR/cases with PROGRAM as /affinity, this machine's
# commands named in DIR/tools (a line each) and qemu's options in
# DIR/options (a line of words); waits BOUND seconds at most.  The console is DIR/console, each case's output
# DIR/out/NAME and its exit status DIR/out/NAME.status.  Fails unless the
# guest ran every case.
guest_boot_into() {
	local dir="$1" kernel_dir="$2" accel="$3" smp="$4" cmdline="$5" bound="$6" program="${7:-}"
	local arch console root="$dir/root" options
	arch=$(cat "$kernel_dir/arch")
	read -r _ _ console _ < <(guest_qemu "$arch")
	mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$dir/out"
	cp "$kernel_dir/busybox" "$root/bin/busybox"
	[[ -z "$program" ]] || cp "$program" "$root/affinity"
	cp "${BASH_SOURCE[0]%/*}/tiny/init" "$root/init"
	cp "${BASH_SOURCE[0]%/*}/report" "$root/report"
	cp "$dir/cases" "$root/cases"
	chmod 755 "$root/init" "$root/report"
	[[ ! -f "$dir/tools" ]] || guest_tools "$root" <"$dir/tools"
	(cd "$root" && find . | cpio -o -H newc --quiet) >"$dir/initrd"
	options=()
	[[ ! -f "$dir/options" ]] || read -ra options <"$dir/options"
	guest_qemu_run "$dir" "$arch" "$accel" "$smp" "$bound" "$(guest_machine tiny memory)" -kernel "$kernel_dir/vmlinuz" -initrd "$dir/initrd" \
		-append "console=$console quiet loglevel=1 panic=-1 $cmdline" "${options[@]}"
	tr -d '\r' <"$dir/console" | awk -v out="$dir/out" '
		/^@@ begin / { file = out "/" $3; printf "" >file; next }
		/^@@ end / { print $4 >(out "/" $3 ".status"); file = ""; next }
		/^@@ done$/ { done = 1 }
		file != "" { print >>file }
		END { exit !done }'
}

# guest_boot_systemd DIR GUEST_DIR ACCEL SMP BOUND PROGRAM SOURCE BUILD
# [CMDLINE]: boots the systemd guest of GUEST_DIR (its release's
# architecture and console, GUEST_DIR/release names it) to run DIR/cases with
# PROGRAM as /affinity and the SOURCE and BUILD trees at their paths, with
# CMDLINE added to the kernel's; as guest_boot_into, it puts each case's
# output in DIR/out.  Its kernel runs without the mitigations of CPU
# flaws: the guest runs the tests alone, and under TCG every system call
# and switch of tasks paid for them.
guest_boot_systemd() {
	local dir="$1" guest="$2" accel="$3" smp="$4" bound="$5" program="$6" source="$7" build="$8" cmdline="${9:-}" options
	local of
	of=$(cat "$guest/release")
	mkdir -p "$dir/share/out"
	cp "$program" "$dir/share/affinity"
	cp "${BASH_SOURCE[0]%/*}/report" "$dir/share/report"
	cp "$dir/cases" "$dir/share/cases"
	options=()
	[[ ! -f "$dir/options" ]] || read -ra options <"$dir/options"
	guest_qemu_run "$dir" "$(guest_release "$of" arch)" "$accel" "$smp" "$bound" "$(guest_machine systemd memory)" \
		-kernel "$guest/vmlinuz" -initrd "$guest/initrd" "${options[@]}" \
		-append "root=/dev/vda rw console=$(guest_release "$of" console) quiet loglevel=1 systemd.show_status=auto panic=-1 mitigations=off affinity.tree=src:$source affinity.tree=build:$build $cmdline" \
		-drive "file=$guest/root.img,format=raw,if=virtio,snapshot=on" \
		-virtfs "local,path=$dir/share,mount_tag=share,security_model=none" \
		-virtfs "local,path=$source,mount_tag=src,security_model=none,readonly=on" \
		-virtfs "local,path=$build,mount_tag=build,security_model=none,readonly=on"
	rm -rf "$dir/out"
	mv "$dir/share/out" "$dir/out"
	[[ -f "$dir/out/done" ]]
}

# guest_setup PROGRAM: setup, for a test that boots guests, with what it
# needs: the opt-in, the static program, cpio, qemu for the build's
# architecture, and the kernel tests/guests/prepare-guests.sh prepares
guest_setup() {
	local qemu package arch
	setup "$1"
	need_opt_in "this test boots guests"
	need_static "$program"
	need cpio cpio
	arch=$(guest_arch)
	read -r qemu package _ _ < <(guest_qemu "$arch") || skip "no guest for the $arch build yet"
	need "$qemu" "$package"
	[[ -s "$(guest_kernel_dir)/vmlinuz" && -s "$(guest_kernel_dir)/config" && -s "$(guest_kernel_dir)/accel" ]] ||
		skip "no guest kernel in $(guest_kernel_dir): run tests/guests/prepare-guests.sh prepare $(dirname "$program") first, which fetches Debian's"
}

# guest_arch: the architecture of the program's build, its guests'
guest_arch() {
	build_arch "$(dirname "$program")"
}

# guest_kernel_dir: where tests/guests/prepare-guests.sh put the kernel for the program's build
guest_kernel_dir() {
	echo "$(dirname "$program")/guests/$(guest_arch)"
}

# need_guest_cpus N: skip unless the guest's kernel is built for N CPUs or
# more (its CONFIG_NR_CPUS)
need_guest_cpus() {
	local most
	most=$(sed -n 's/^CONFIG_NR_CPUS=//p' "$(guest_kernel_dir)/config")
	((most >= $1)) || skip "Debian's $(guest_arch) kernel is built for $most CPUs at most (CONFIG_NR_CPUS), not $1"
}

# need_kernel_config OPTION [WHAT]: skip unless the guest's kernel is
# built with OPTION (CONFIG_NO_HZ_FULL; "A|B", either), saying WHAT it
# gives where given
need_kernel_config() {
	grep -qxE "($1)=y" "$(guest_kernel_dir)/config" ||
		skip "Debian's $(guest_arch) kernel is built without $1${2:+, so it has no $2}"
}

# need_guest_online N: skip unless qemu's TCG brings N vCPUs of the
# guest's online in a test's time, as cmake/architectures.txt says
need_guest_online() {
	local most
	[[ "$(cat "$(guest_kernel_dir)/accel")" == kvm ]] && return 0
	most=$(architecture "$(guest_arch)" tcg_online)
	((most >= $1)) || skip "qemu's TCG brings $most of $(guest_arch)'s vCPUs online in a test's time, not $1 (cmake/architectures.txt)"
}

# need_guest_topology UNIT: skip unless qemu's TCG shows the guest's kernel
# UNIT (threads, cores, sockets) as cmake/architectures.txt says
need_guest_topology() {
	[[ ",$(architecture "$(guest_arch)" topology)," == *",$1,"* ]] ||
		skip "qemu's TCG shows $(guest_arch) guests no $1 of their CPUs (cmake/architectures.txt)"
}

# need_guest_on ARCH... -- REASON: skip, saying REASON, but in guests of
# an ARCH
need_guest_on() {
	local on why
	split_at_dashes on why "$@"
	[[ " ${on[*]} " == *" $(guest_arch) "* ]] || skip "${why[*]}"
}

# guest_release RELEASE COLUMN: the systemd guest's RELEASE's value in
# COLUMN of systemd/releases, the one reader of that table; RELEASE "*":
# every release's, a line each.  guest_releases: every release's name.
guest_release() {
	awk -v release="$1" -v column="$2" '
		/^#/ || !NF { next }
		!n++ { for (k = 1; k <= NF; k++) if ($k == column) at = k; next }
		(release == "*" || $1 == release) && at { print $at; found = 1 }
		END { exit !found }' "${BASH_SOURCE[0]%/*}/systemd/releases"
}
guest_releases() {
	guest_release "*" release
}

# guest_systemd_setup PROGRAM RELEASE: guest_setup, and the systemd guest
# of RELEASE (guests/systemd/releases) that tests/guests/prepare-guests.sh
# prepares, which sets release, for the helpers below
guest_systemd_setup() {
	guest_setup "$1"
	release="$2"
	guest_release "$release" suite >/dev/null || fail "the systemd guest has no release '$release'"
	need_guest_on "$(guest_release "$release" arch)" -- "the $release systemd guest is $(guest_release "$release" arch)'s"
	[[ -s "$(guest_systemd_dir)/root.img" ]] ||
		skip "no $release systemd guest in $(guest_systemd_dir): run tests/guests/prepare-guests.sh prepare $(dirname "$program") systemd first"
}

# guest_systemd_dir: where the systemd guest of the test's release is
guest_systemd_dir() {
	echo "$(guest_kernel_dir)/systemd/$release"
}

# guest_table: the cases on standard input (see guest_check) in a new directory,
# which it prints, with the guest's list of them, a name and a command a line
guest_table() {
	local dir
	dir=$(mktemp -d -p "$tmp")
	sed -e 's/^[[:space:]]*//' -e '/^$/d' >"$dir/table"
	cut -d' ' -f2,4- "$dir/table" >"$dir/cases"
	echo "$dir"
}

# guest_source: the source tree, which the systemd guest shares
guest_source() {
	(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)
}

# guest_cases [--systemd|--no-systemd] [--numa LISTS] [--with COMMANDS]
# [--shape NAME] SMP [CMDLINE]: the cases on standard input (guest_check),
# each a case of the test's table, named after NAME where a test boots
# guests of more than one shape, in a tiny guest with
# -smp SMP and the kernel command line CMDLINE, or in the systemd guest,
# with the source tree and the program's build tree shared; with
# --no-systemd, that guest's root booted with no systemd at all, the
# cases' runner as init.  A guest may have NUMA nodes, LISTS the CPUs of
# each ("0-1 2-3"); a tiny one, this machine's COMMANDS ("numactl hwloc-bind").
guest_cases() {
	local guest=tiny smp cmdline dir accel init="" numa="" tools="" shape=""
	while [[ "$1" == --* ]]; do
		case "$1" in
		--systemd) guest=systemd ;;
		--no-systemd) guest=systemd init=init=/usr/local/sbin/affinity-cases ;;
		--numa) numa="$2" && shift ;;
		--with) tools="$2" && shift ;;
		--shape) shape="$2: " && shift ;;
		*) fail "guest_cases: no option $1" ;;
		esac
		shift
	done
	smp="$1" cmdline="${2:-}"
	dir=$(guest_table)
	: >"$dir/options"
	# shellcheck disable=SC2086 # a list a word
	[[ -z "$numa" ]] || guest_numa "$(guest_machine "$guest" memory)" $numa >"$dir/options"
	tr ' ' '\n' <<<"$tools" | sed '/^$/d' >"$dir/tools"
	accel=$(cat "$(guest_kernel_dir)/accel")
	echo "== the $guest guest${release:+ of $release}${init:+ with no systemd as init} with -smp $smp${numa:+, NUMA nodes of CPUs $numa}${cmdline:+ and $cmdline}, under $accel"
	if [[ "$guest" == tiny ]]; then
		guest_boot_into "$dir" "$(guest_kernel_dir)" "${accel%%:*}" "$smp" "$cmdline" "$(guest_bound)" "$program" ||
			each_case "${shape}the guest ran every case" guest_failed "$dir"
	else
		guest_boot_systemd "$dir" "$(guest_systemd_dir)" "${accel%%:*}" "$smp" "$(guest_bound)" "$program" \
			"$(guest_source)" "$(dirname "$program")" "$init" || each_case "${shape}the guest ran every case" guest_failed "$dir"
	fi
	guest_check "$dir" "$shape"
}

# guest_test SCRIPT: the command that runs the suite's SCRIPT in a
# guest, through the runner as CTest runs it, for the budget its header
# gives it (times systemd/machine's tcg, under TCG): with what its "# shares:" line says it shares, and root's
# HOME, as a login has it (the cases' service has none; Open MPI 5 and docker's client need
# one).  One that shares systemd keeps the guest's PIDs (AFFINITY_GUEST):
# it tells systemd of them, or, with no systemd, Slurm's cgroup v2 plugin
# finds them in the cgroups it manages.
guest_test() {
	local script="tests/${1##*/tests/}" shares budget guest=""
	shares=$(test_header "$(dirname "$program")" "$script" shares)
	budget=$(test_header "$(dirname "$program")" "$script" budget)
	[[ "$(cat "$(guest_kernel_dir)/accel")" == kvm ]] || budget=$((budget * $(guest_machine systemd tcg)))
	[[ " $shares " != *" systemd "* ]] || guest="AFFINITY_GUEST=1 "
	echo "HOME=/root ${guest}AFFINITY_TEST='${AFFINITY_TEST:-}' AFFINITY_SHARES='$shares' bash $(guest_source)/tests/lib/isolate.sh $budget $1 $program"
}

# guest_launcher LAUNCHER: launchers/LAUNCHER.sh, the test as it runs on
# this machine, run in the systemd guest with cgroup v2 alone
# (guest_test).  Its line "# guest: RELEASE,... [SMP [NODE...]]" may give
# the guest's -smp (systemd/machine's otherwise) and NUMA nodes, the CPUs of each
guest_launcher() {
	local script smp nodes
	script="$(guest_source)/tests/launchers/$1.sh"
	smp=$(test_header "$(dirname "$program")" "tests/launchers/$1.sh" smp)
	nodes=$(test_header "$(dirname "$program")" "tests/launchers/$1.sh" nodes)
	guest_cases --systemd ${nodes:+--numa "$nodes"} "${smp:-$(guest_machine systemd smp)}" <<-CASES
		says unified cgroup2fs stat -fc %T /sys/fs/cgroup
		passes $1 - $(guest_test "$script")
	CASES
}

# guest_suite_without_systemd SCRIPT...: the suite's SCRIPTs, each as
# guest_test runs it, in the systemd guest's root booted on two CPUs with
# no systemd at all; each passes, and no cgroup of theirs is left
guest_suite_without_systemd() {
	local script kind
	{
		echo "says unified cgroup2fs stat -fc %T /sys/fs/cgroup"
		echo "says no-bus absent test -S /run/dbus/system_bus_socket || echo absent"
		for script in "$@"; do
			kind=$(basename "$(dirname "$script")")
			echo "passes ${kind%s}.$(basename "$script" .sh) - $(guest_test "$script")"
		done
		echo "says left none find /sys/fs/cgroup -mindepth 1 -type d -name 'affinity-test*' | head -n 3; echo none"
	} | guest_cases --no-systemd 2
}

# guest_failed DIR: the case that fails where the guest did not run every
# case: how qemu ended and after how long, the cases it finished, the end
# of the one it was in, and the end of its console, which is kept beside
# the build's test logs
guest_failed() {
	local dir="$1" status how kept case done="" running=""
	status=$(cat "$dir/qemu.status" 2>/dev/null || echo "?")
	how="qemu exited $status"
	[[ "$status" != 124 ]] || how="qemu ran past its bound of $(cat "$dir/qemu.bound") s"
	while read -r case _; do
		if [[ -f "$dir/out/$case.status" ]]; then
			done+=" $case"
		elif [[ -z "$running" && -f "$dir/out/$case" ]]; then
			running="$case"
		fi
	done <"$dir/cases"
	kept="$(dirname "$program")/Testing/Temporary/$AFFINITY_NAME-console.log"
	cp "$dir/console" "$kept" 2>/dev/null || kept="(not kept: $(dirname "$program")/Testing/Temporary is not writable)"
	fail "the guest did not run every case: $how after $(cat "$dir/qemu.seconds" 2>/dev/null) s;" \
		"cases finished:${done:- none}; running: ${running:-none}"$'\n'"$( [[ -z "$running" ]] || tail -n 20 "$dir/out/$running")" \
		$'\n'"its console, kept in $kept, ends:"$'\n'"$(tail -n 40 "$dir/console" | tr -d '\r')"$'\n'"$(cat "$dir/qemu.out")"
}

# guest_check DIR [PREFIX]: each case of DIR/table, by its kind, against
# what the guest put in DIR/out, each a case of the test's table
# (each_case), its name after PREFIX; the test ends its table itself
# (cases_done), so that a guest of another shape runs after this one.
# Every case must exit 0:
#   rows NAME LIST COMMAND...  COMMAND runs /report: the kernel gives it
#                              exactly LIST (its allowed CPUs that are
#                              online), and the program's rows show that
#   kernel NAME - COMMAND...   the same, where COMMAND's first lines,
#                              "want: LIST" each, are the guest's own
#                              answers (a node's cpulist, a socket's, a
#                              tool's), which must all agree
#   shows NAME LIST COMMAND... COMMAND runs the program alone, where no
#                              /report can (a container of the program
#                              only): its output shows exactly LIST
#   says NAME TEXT COMMAND...  COMMAND prints TEXT, a line
#   passes NAME - COMMAND...   COMMAND, a test of the suite, passes (a
#                              skip is no pass); its output is shown
#   sample NAME SAMPLE COMMAND... COMMAND, a document's, prints what the
#                              file SAMPLE holds (guest_samples)
guest_check() {
	local dir="$1" prefix="${2:-}" kind name want command
	while read -r kind name want command; do
		each_case "$prefix$name" guest_case "$dir/out/$name" "$kind" "$want" "$command"
	done <"$dir/table"
}

# guest_case OUT KIND WANT COMMAND: one case of guest_check's, whose output the
# guest put in OUT
guest_case() {
	local out="$1" kind="$2" want="$3" command="$4" status said
	[[ -f "$out.status" ]] || fail "the guest did not run it"
	status=$(cat "$out.status")
	if ((status != 0)); then
		# A test of the suite says its outcome, a skip too, which is no pass.
		said=$(sed -n 's/^isolate: outcome: //p' "$out" | tail -n 1)
		fail "${said:+its outcome is $said, }exit status $status:"$'\n'"$(cat "$out")"
	fi
	case "$kind" in
	rows) guest_rows "$want" "$out" ;;
	kernel)
		# Every answer the guest gave must be the same CPUs.
		want=$(sed -n 's/^want: //p' "$out" | while read -r list; do cpus_in "$list" | sort -n | as_list; done | sort -u)
		[[ -n "$want" ]] || fail "the guest said nothing of what to expect:"$'\n'"$(cat "$out")"
		(($(wc -l <<<"$want") == 1)) || fail "the guest's answers differ:"$'\n'"$(grep '^want: ' "$out")"
		grep -v '^want: ' "$out" >"$out.report"
		guest_rows "$want" "$out.report"
		;;
	shows)
		sed 's/^/  /' "$out"
		check "$(cpus_in "$want" | sort -n | as_list)" "$(cat "$out")" >/dev/null
		;;
	says) [[ "$(cat "$out")" == "$want" ]] || fail "$command printed '$(cat "$out")', not '$want'" ;;
	passes) sed 's/^/  /' "$out" ;;
	sample) guest_sample "$out" "$want" ;;
	*) fail "unknown kind of case: $kind" ;;
	esac
}

# guest_samples [--shape WORD...]: the cases that run, in a guest, the
# documents' samples marked with this test's name (tests/lib/samples.sh)
# and of no shape but the WORDs, a "sample" case a command, in /, with the
# program installed as /usr/local/bin/affinity
# shellcheck disable=SC2120 # a shape is for a test of several
guest_samples() {
	local shape="" blocks="$tmp/sample-blocks" block
	[[ "${1:-}" != --shape ]] || shape="${*:2}"
	need cmark-gfm cmark-gfm
	samples_labelled
	rm -rf "$blocks"
	mkdir -p "$blocks"
	sample_blocks "$AFFINITY_TEST" "$blocks"
	for block in "$blocks"/*:*; do
		[[ -e "$block" ]] || continue
		[[ -z "$(sample_shape_lacks "$block" "$shape")" ]] || continue
		mkdir "$block.commands"
		sample_each "$block" guest_sample_case "$block.commands"
	done
}
# guest_sample_case DIR WHERE VARIES COMMAND LINE...: guest_samples' case
# for the block's next command, whose sample it keeps in DIR, a file a
# command: WHERE, VARIES, COMMAND, then its LINEs
guest_sample_case() {
	local k
	k=$(($(find "$1" -type f | wc -l) + 1))
	[[ "$4" != *$'\n'* ]] || fail "$2: a guest's case is one line"
	printf '%s\n' "$2" "$3" "$4" "${@:5}" >"$1/$k"
	echo "sample sample-${2##*/}-$k $1/$k mkdir -p /usr/local/bin && ln -sf /affinity /usr/local/bin/ && export PATH=/usr/local/bin:\$PATH && cd / && $4"
}
# guest_sample OUT SAMPLE: the guest's output, in OUT, of a command is the
# sample's, as guest_sample_case kept it
guest_sample() {
	local lines
	mapfile -t lines <"$2"
	sample_fits "${lines[0]}" "${lines[1]}" "${lines[2]}" "$1" "${lines[@]:3}"
}

# guest_rows LIST OUT: OUT is /report's: the kernel's answer is LIST, and
# the program's four lines after it show exactly that
guest_rows() {
	local want out="$2" allowed online kernel
	want=$(cpus_in "$1" | sort -n | as_list)
	allowed=$(sed -n '1s/^allowed: //p' "$out")
	online=$(sed -n '2s/^online: //p' "$out")
	[[ -n "$allowed" && -n "$online" ]] || fail "no answer of the kernel's:"$'\n'"$(cat "$out")"
	kernel=$(comm -12 <(cpus_in "$allowed" | sort) <(cpus_in "$online" | sort) | sort -n | as_list)
	[[ "$kernel" == "$want" ]] ||
		fail "the kernel gives CPUs '$kernel' (allowed $allowed, online $online), not '$want' as the case set"
	check "$kernel" "$(tail -n +3 "$out")" >/dev/null
	echo "  CPUs $kernel, as the kernel says"
}
