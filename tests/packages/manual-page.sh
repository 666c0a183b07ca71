#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders with no warning (groff warns but still exits 0),
# its sections stand in man-pages(7)'s order, and its example prints what
# the page says, run as it stands there (a build for another machine
# under its emulator), each a case.
# usage: manual-page.sh PAGE PROGRAM
# packages: groff-base
# timeout: 30
# labels: samples
set -euo pipefail
page="$1"
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$2"

need groff groff-base
# rendered: groff warns of nothing
rendered() {
	local warnings
	warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
	[[ -z "$warnings" ]] || fail "groff warns: $warnings"
}
each_case "$page renders with no warning" rendered

# ordered: the sections stand in man-pages(7)'s order
ordered() {
	local order sections known section
	order="NAME SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS EXIT_STATUS RETURN_VALUE ERRORS ENVIRONMENT FILES
		ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES AUTHORS REPORTING_BUGS COPYRIGHT SEE_ALSO"
	sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | tr ' ' _ | paste -sd' ')
	known=$(for section in $order; do [[ " $sections " != *" $section "* ]] || echo "$section"; done | paste -sd' ')
	[[ "$sections" == "$known" ]] || fail "the sections are $sections, not in man-pages(7)'s order: $known"
	echo "  $sections"
}
each_case "the sections in man-pages(7)'s order" ordered

# The example, as the page writes it, prints what it says (a document's
# sample, read from the page's source).
need taskset util-linux
document_samples "$tmp"
cases_done
