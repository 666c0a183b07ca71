#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders with no warning (groff warns but still exits 0),
# its sections stand in man-pages(7)'s order, and its example prints what
# the page says, run as it stands there (a build for another machine
# under its emulator).
# usage: manual-page.sh PAGE PROGRAM
# packages: groff-base
set -euo pipefail
page="$1"
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$2"
mapfile -t run < <(program_command)

need groff groff-base
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[[ -z "$warnings" ]] || fail "groff warns: $warnings"
echo "# ok: $page renders with no warning"

order="NAME SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS EXIT_STATUS RETURN_VALUE ERRORS ENVIRONMENT FILES
	ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES AUTHORS REPORTING_BUGS COPYRIGHT SEE_ALSO"
sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | tr ' ' _ | paste -sd' ')
known=$(for section in $order; do [[ " $sections " != *" $section "* ]] || echo "$section"; done | paste -sd' ')
[[ "$sections" == "$known" ]] || fail "the sections are $sections, not in man-pages(7)'s order: $known"
echo "# ok: sections in man-pages(7)'s order: $sections"

# The example: its command, as the page writes it, then what it prints.
mapfile -t sample < <(sed -n '/^\.EX$/,/^\.EE$/p' "$page" | sed '1d;$d' | sed 's/\\-/-/g; s/\\ $/ /')
[[ "${sample[0]}" == '$ '* ]] || fail "the example does not start with a command: ${sample[0]}"
read -ra command <<<"${sample[0]#\$ }"
[[ "${command[-1]}" == affinity ]] || fail "the example does not run affinity: ${sample[0]}"
need "${command[0]}" util-linux
list=${command[-2]}
for cpu in $(cpus_in "$list"); do
	in_list "$cpu" "$allowed" || skip "the example runs on CPUs $list, and this test may use $allowed"
done
out=$(capture "${command[@]:0:${#command[@]}-1}" "${run[@]}")
check "$list" "$out" >/dev/null
# The current CPU is the one line that may differ: any of the example's.
if ! [[ "${sample[1]}" =~ ^running\ on\ CPU\ ([0-9]+)$ ]] || ! in_list "${BASH_REMATCH[1]}" "$list"; then
	fail "the example's first line names no CPU of $list: ${sample[1]}"
fi
[[ "${out#*$'\n'}" == "$(printf '%s\n' "${sample[@]:2}")" ]] ||
	fail "the example says, after its first line:"$'\n'"$(printf '%s\n' "${sample[@]:2}")"$'\n'"and $(printf '%s' "${sample[0]}") printed:"$'\n'"$out"
echo "# ok: ${sample[0]} prints what the page says"
