#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each manual page of doc/ (NAME.1.in), as the build makes it, renders
# with no warning (groff warns but still exits 0) and its sections stand
# in man-pages(7)'s order; and the examples print what the pages say, run
# as they stand there (a build for another machine under its emulator),
# each a case.
# usage: manual-page.sh DOC_DIR PROGRAM
# packages: groff-base
# timeout: 30
# labels: samples
set -euo pipefail
built="$1"
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$2"

need groff groff-base
# rendered PAGE: groff warns of nothing
rendered() {
	local warnings
	[[ -f "$1" ]] || fail "the build made no $1"
	warnings=$(groff -man -Tutf8 -ww -z "$1" 2>&1)
	[[ -z "$warnings" ]] || fail "groff warns: $warnings"
}

# ordered PAGE: the sections stand in man-pages(7)'s order; JSON, of
# affinity-job's output, is a section of this project's, after OPTIONS
ordered() {
	local order sections known section
	order="NAME SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS JSON EXIT_STATUS RETURN_VALUE ERRORS ENVIRONMENT FILES
		ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES AUTHORS REPORTING_BUGS COPYRIGHT SEE_ALSO"
	sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$1" | tr ' ' _ | paste -sd' ')
	known=$(for section in $order; do [[ " $sections " != *" $section "* ]] || echo "$section"; done | paste -sd' ')
	[[ "$sections" == "$known" ]] || fail "the sections are $sections, not in man-pages(7)'s order: $known"
	echo "  $sections" >&2
}

for source in "$(dirname "$0")"/../../doc/*.1.in; do
	page="$built/$(basename "$source" .in)"
	each_case "$page renders with no warning" rendered "$page"
	each_case "$page: the sections in man-pages(7)'s order" ordered "$page"
done

# The example, as the page writes it, prints what it says (a document's
# sample, read from the page's source).
need taskset util-linux
document_samples "$tmp"
cases_done
