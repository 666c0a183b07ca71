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
# versioned: package, archive, image and module names, and "affinity
# X.Y.Z", name the build's version
versioned() {
	local named
	named=$(grep -noE 'affinity[-_:/ ][0-9]+\.[0-9]+\.[0-9]+' -- *.md */*.md | grep -vE "[-_:/ ]$version\$" || true)
	[[ -z "$named" ]] || fail "documents name a version other than $version:"$'\n'"$named"
	echo "  version $version, $(grep -oE "affinity[-_:/ ]$version" -- *.md */*.md | wc -l) times"
}
each_case "the documents name version $version alone" versioned

# named_tests: every test a document names by its name is one of the build's;
# a name with "*" names every release's, and at least one must be there.
# From CTest's own files: running ctest here would write over the log of
# the suite this test runs in.
named_tests() {
	local missing
	sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' "$2/tests/CTestTestfile.cmake" | sort -u >"$tmp/tests"
	# shellcheck disable=SC2016 # the backquotes of Markdown
	grep -ohE '`(kernel|guest|launcher|selftest|package|configure)\.[a-z0-9.*-]+`' -- *.md */*.md | tr -d '`' | sort -u >"$tmp/named"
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
		}' "$tmp/tests" "$tmp/named")
	[[ -z "$missing" ]] || fail "documents name tests the build does not have:$missing"
	echo "  $(wc -l <"$tmp/named") tests"
}
each_case "the documents name the build's tests" named_tests "$@"

# architecture_table: the README's table of architectures is the one that
# cmake/architectures.txt makes
architecture_table() {
	local made
	made=$(architecture_markdown)
	[[ "$(sed -n '/^| ARCH |/,/^$/p' README.md | sed '/^$/d')" == "$made" ]] ||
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
	# Each test's script, from the runner's arguments in CTest's file: its
	# budget, the script, the program, then the script's; a launcher's
	# test in a guest runs the launcher's.
	awk -F '" "' -v source="$1" '/^add_test\(\[=\[/ {
		name = $1; sub(/^add_test\(\[=\[/, "", name); sub(/\]=\].*/, "", name)
		script = $4; if (script ~ /\/in-guest\.sh$/) script = source "/tests/launchers/" $6 ".sh"
		print name, script
	}' "$2/tests/CTestTestfile.cmake" >"$tmp/scripts"
	scripts=$(cut -d' ' -f2 "$tmp/scripts" | sort -u | xargs -d '\n' grep -lsE 'document_samples|guest_samples' -- | paste -sd' ' || true)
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
	sample_records "$tmp/fixture" tests/packages/fixtures/unclosed.md
	said=$(misrendered "$tmp/fixture")
	[[ "$said" == *"fence, which CommonMark takes for none: tests/packages/fixtures/unclosed.md:6" ]] ||
		fail "the fixture's fence with words after it is not found: $said"
}
each_case "a fence followed by words is found" unrendered

# table: each command of the README's launcher table is a command of a
# sample that its test compares
table() {
	local unrun
	awk 'FNR == 2 && ($0 == "-" || $0 == "none") { nextfile } FNR > 4 && /^\$ / { print substr($0, 3) }' \
		"$tmp/records"/*:* >"$tmp/compared"
	# shellcheck disable=SC2016 # the backquotes of Markdown
	sed -n '/^## Check what a launcher gives/,/^## /s/^| `\(.*\)` | .* | .* |$/\1/p' README.md | sed 's/\\|/|/g' >"$tmp/table"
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
	sed -n 's/^##* //p' doc/launchers.md | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9_\n-' | sort -u >"$tmp/anchors"
	{
		grep -oE '\]\(doc/launchers\.md#[^)]*\)' README.md
		grep -oE '\]\(#[^)]*\)' doc/launchers.md
	} | sed 's/.*#//; s/)$//' | sort -u >"$tmp/links"
	broken=$(comm -23 "$tmp/links" "$tmp/anchors" | sed 's/^/#/' | paste -sd' ')
	[[ -z "$broken" ]] || fail "links to no heading of doc/launchers.md: $broken"
	outside=$(grep -noE '\]\([^)#]*[^)]*\)' doc/launchers.md | grep -vE '\]\((#|https://|job\.svg\))' || true)
	[[ -z "$outside" ]] || fail "doc/launchers.md, which is installed alone, links to:"$'\n'"$outside"
}
each_case "links into doc/launchers.md name its headings; it links to nothing outside itself" linked
cases_done
