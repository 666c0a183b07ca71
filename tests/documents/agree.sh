#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents agree with the build and with themselves, each a case:
# they name the version project() sets and no other (a release that
# changes it alone fails here until they follow), and only the build's
# tests; the README's table of architectures is the table's; every block
# of commands is a sample marked for a test that compares it, every
# marker stands before a code block, and a renderer sees each block as
# the samples' reader does; the README's launcher table is of compared
# samples; the guide's links hold.
# usage: docs.sh SOURCE_DIR BUILD_DIR
# packages: cmark-gfm
# timeout: 30
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$2/affinity"
need cmark-gfm cmark-gfm
version=$(build_version "$2")
cd "$1"
# The build's tests as CTest lists them (tests/lib/tests.cmake), and the
# documents as CommonMark reads them (document_records).
cmake -DBUILD="$2" -P tests/lib/tests.cmake >"$tmp/tests"
# shellcheck disable=SC2035 # the source tree's own names, none an option
document_records *.md */*.md >"$tmp/documents"

# versioned: package, archive, image and module names, and "affinity
# X.Y.Z", name the build's version, in any text, code span or block
versioned() {
	local named
	records "$tmp/documents" file,line,text | awk -F '\t' '$3 ~ /affinity[-_:\/ ][0-9]+\.[0-9]+\.[0-9]+/' >"$tmp/versions"
	named=$(grep -vE "affinity[-_:/ ]$version([^0-9.]|\.[^0-9]|\$)" "$tmp/versions" || true)
	[[ -z "$named" ]] || fail "documents name a version other than $version:"$'\n'"$named"
	echo "  version $version, in $(wc -l <"$tmp/versions") lines"
}
each_case "the documents name version $version alone" versioned

# named_tests: every test a document names by its name is one of the build's;
# a name with "*" names every release's, and at least one must be there.
named_tests() {
	local missing
	records "$tmp/tests" test | sort -u >"$tmp/test-names"
	records "$tmp/documents" text kind=span | grep -xE '(kernel|guest|launcher|selftest|package|configure)\.[a-z0-9.*-]+' |
		sort -u >"$tmp/named"
	# A build has no launcher.NAME-ARCH of its own architecture, only of
	# the others.
	missing=$(awk -v arch="$(build_arch "$2")" '
		FNR == NR { tests[$0]; next }
		{
			pattern = $0
			gsub(/[.]/, "[.]", pattern)
			gsub(/[*]/, ".*", pattern)
			if (substr($0, length($0) - length(arch)) == "-" arch) sub("-" arch "$", "-.*", pattern)
			found = 0
			for (test in tests) if (test ~ "^" pattern "$") found = 1
			if (!found) printf " %s", $0
		}' "$tmp/test-names" "$tmp/named")
	[[ -z "$missing" ]] || fail "documents name tests the build does not have:$missing"
	echo "  $(wc -l <"$tmp/named") tests"
}
each_case "the documents name the build's tests" named_tests "$@"

# architecture_table: the README's table of architectures, the Quick
# start's, is the one that cmake/architectures.txt makes, cell for cell
architecture_table() {
	local made
	made=$(architecture_markdown)
	echo "$made" >"$tmp/architectures.md"
	records "$tmp/documents" row,column,text file=README.md section="Quick start" kind=cell block=1 >"$tmp/readme-table"
	document_records "$tmp/architectures.md" | records - row,column,text kind=cell block=1 >"$tmp/made-table"
	[[ -s "$tmp/made-table" ]] || fail "architecture_markdown made no table"
	cmp -s "$tmp/readme-table" "$tmp/made-table" ||
		fail "the README's table of architectures is not the one cmake/architectures.txt makes:"$'\n'"$made"
}
each_case "the README's table of architectures is cmake/architectures.txt's" architecture_table

# The documents' samples as every test reads them (tests/lib/samples.sh).
mkdir "$tmp/records"
sample_records "$tmp/records"

# marked: every block that holds a command is a sample that a test runs,
# marked "<!-- sample: TEST -->", whose script compares it
# (document_samples); or one marked "<!-- sample: none -->", beside the
# words that say why no test runs it
marked() {
	local unmarked unrun scripts
	awk 'FNR == 1 { where = $0 } FNR == 2 { print where, $0; nextfile }' "$tmp/records"/*:* >"$tmp/marks"
	unmarked=$(awk '$2 == "-" { printf " %s", $1 }' "$tmp/marks")
	[[ -z "$unmarked" ]] || fail "blocks hold commands and no marker names the test that runs them:$unmarked"
	# Each test's script, and whether it compares samples (its header's
	# "# labels: samples", which document_samples demands): a launcher's
	# test in a guest runs the launcher's, and is the launcher's test's.
	records "$tmp/tests" test,labels,script,arguments | awk -F '\t' -v source="$1" '
		$3 == "-" { next }
		{
			script = $3
			if (script ~ /\/in-guest\.sh$/) { split($4, words, " "); script = source "/tests/launchers/" words[2] ".sh" }
			print $1, script
			if (index(" " $2 " ", " samples ")) print script >"/dev/stderr"
		}' >"$tmp/scripts" 2>"$tmp/comparing"
	scripts=$(sort -u "$tmp/comparing" | paste -sd' ')
	unrun=$(awk -v comparing=" $scripts " 'FNR == NR { script[$1] = $2; next }
		$2 == "-" || $2 == "none" { next }
		!($2 in script) { printf " %s (%s: no such test)", $1, $2; next }
		index(comparing, " " script[$2] " ") == 0 { printf " %s (%s: %s compares no sample)", $1, $2, script[$2] }' "$tmp/scripts" "$tmp/marks")
	[[ -z "$unrun" ]] || fail "samples that their test does not compare:$unrun"
	echo "  $(wc -l <"$tmp/marks") blocks hold commands or follow a marker"
}
each_case "every block of commands is marked, for a test that compares it" marked "$@"

# misrendered DIR: what the records in DIR show a renderer sees otherwise
# than their writer meant: a marker before no code block, a line in a
# block that opens a fence, which CommonMark took for none (so that prose
# and code change places); nothing where there is none
misrendered() {
	[[ ! -s "$1/orphans" ]] || echo "markers that stand before no code block: $(paste -sd' ' "$1/orphans")"
	{ grep -l '^```' "$1"/*:* || true; } | xargs -r -n 1 head -n 1 | sed 's/^/a code block holds a fence, which CommonMark takes for none: /'
}
rendered() {
	local said
	said=$(misrendered "$tmp/records")
	[[ -z "$said" ]] || fail "the documents do not render as they read:"$'\n'"$said"
}
each_case "every marker before a code block, every fence one" rendered
# The check finds the fixture's fence with words after it.
unrendered() {
	local said
	mkdir "$tmp/fixture"
	sample_records "$tmp/fixture" tests/documents/fixtures/unclosed.md
	said=$(misrendered "$tmp/fixture")
	[[ "$said" == *"fence, which CommonMark takes for none: tests/documents/fixtures/unclosed.md:6" ]] ||
		fail "the fixture's fence with words after it is not found: $said"
}
each_case "a fence followed by words is found" unrendered

# table: each command of the README's launcher table, a first cell that
# is a code span alone, is a command of a sample that its test compares
table() {
	local unrun
	awk 'FNR == 2 && ($0 == "-" || $0 == "none") { nextfile } FNR > 4 && /^\$ / { print substr($0, 3) }' \
		"$tmp/records"/*:* >"$tmp/compared"
	# shellcheck disable=SC2016 # the backquotes of Markdown
	records "$tmp/documents" text file=README.md section="Check what a launcher gives" kind=cell column=1 |
		sed -n 's/^`\([^`]*\)`$/\1/p' >"$tmp/table"
	[[ -s "$tmp/table" ]] || fail "no command found in the README's launcher table"
	unrun=$(grep -vxFf "$tmp/compared" "$tmp/table" || true)
	[[ -z "$unrun" ]] || fail "the README's launcher table has commands that no sample runs:"$'\n'"$unrun"
	echo "  each of the $(wc -l <"$tmp/table") commands is a compared sample's"
}
each_case "the README's launcher table" table

# linked: links into doc/launchers.md name its headings, and the
# installed copy links to nothing outside itself but full addresses and
# the picture installed beside it
linked() {
	local broken outside
	records "$tmp/documents" text file=doc/launchers.md kind=anchor | sort -u >"$tmp/anchors"
	{
		records "$tmp/documents" text file=README.md kind=link | sed -n 's|^doc/launchers\.md#||p'
		records "$tmp/documents" text file=doc/launchers.md kind=link | sed -n 's|^#||p'
	} | sort -u >"$tmp/links"
	[[ -s "$tmp/links" ]] || fail "no link into doc/launchers.md found"
	broken=$(comm -23 "$tmp/links" "$tmp/anchors" | sed 's/^/#/' | paste -sd' ')
	[[ -z "$broken" ]] || fail "links to no heading of doc/launchers.md: $broken"
	outside=$({ records "$tmp/documents" line,text file=doc/launchers.md kind=link
		records "$tmp/documents" line,text file=doc/launchers.md kind=image; } |
		awk -F '\t' '$2 !~ /^(#|https:\/\/)/ && $2 != "job.svg" { print "doc/launchers.md:" $1 ": " $2 }')
	[[ -z "$outside" ]] || fail "doc/launchers.md, which is installed alone, links to:"$'\n'"$outside"
}
each_case "links into doc/launchers.md name its headings; it links to nothing outside itself" linked
cases_done
