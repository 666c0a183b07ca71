#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents name the version project() sets and no other: a release
# that changes it alone fails here until they follow.
# usage: docs.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$2/affinity"
version=$(build_version "$2")
cd "$1"
# Package, archive, image and module names, and "affinity X.Y.Z".
named=$(grep -noE 'affinity[-_:/ ][0-9]+\.[0-9]+\.[0-9]+' -- *.md */*.md | grep -vE "[-_:/ ]$version\$" || true)
[[ -z "$named" ]] || fail "documents name a version other than $version:"$'\n'"$named"
echo "# ok: the documents name version $version alone ($(grep -oE "affinity[-_:/ ]$version" -- *.md */*.md | wc -l) times)"

# Every test a document names by its name is one of the build's; a name
# with "*" names every release's, and at least one must be there.
# From CTest's own files: running ctest here would write over the log of
# the suite this test runs in.
sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' "$2/tests/CTestTestfile.cmake" | sort -u >"$tmp/tests"
# shellcheck disable=SC2016 # the backquotes of Markdown
grep -ohE '`(kernel|guest|launcher|selftest|package|configure)\.[a-z0-9.*-]+`' -- *.md */*.md | tr -d '`' | sort -u >"$tmp/named"
# A build has no launcher.NAME-ARCH of its own architecture, only of the
# others.
arch=$(build_arch "$2")
missing=""
while read -r name; do
	pattern=${name//./\\.}
	[[ "$name" != *-"$arch" ]] || pattern="${pattern%-"$arch"}-.*"
	grep -qx "${pattern//\*/.*}" "$tmp/tests" || missing+=" $name"
done <"$tmp/named"
[[ -z "$missing" ]] || fail "documents name tests the build does not have:$missing"
echo "# ok: the documents name $(wc -l <"$tmp/named") tests, each the build's"

# The README's table of architectures is the one that
# cmake/architectures.txt makes.
made=$(architecture_markdown)
[[ "$(sed -n '/^| ARCH |/,/^$/p' README.md | sed '/^$/d')" == "$made" ]] ||
	fail "the README's table of architectures is not the one cmake/architectures.txt makes:"$'\n'"$made"
echo "# ok: the README's table of architectures is cmake/architectures.txt's"

# Every block that holds a command is a sample that a test runs, marked
# "<!-- sample: TEST -->" (tests/lib/samples.sh), whose script compares
# it (document_samples); or one marked "<!-- sample: none -->", beside
# the words that say why no test runs it.
awk '
	$1 == "<!--" && $2 == "sample:" && $NF == "-->" { marked = $3; next }
	/^```/ && !inside { inside = 1; at = FILENAME ":" FNR; name = marked; held = 0; next }
	inside && /^```/ { inside = 0; marked = ""; if (held) print at, (name == "" ? "-" : name); next }
	inside && /^\$ / { held = 1 }
	!inside && !/^$/ { marked = "" }
' README.md doc/*.md >"$tmp/samples"
unmarked="" unrun=""
while read -r at name; do
	case "$name" in
	-) unmarked+=" $at" ;;
	none) ;;
	*)
		line=$(grep -F "add_test([=[$name]=]" "$2/tests/CTestTestfile.cmake") || { unrun+=" $at ($name: no such test)"; continue; }
		# The runner's arguments: its budget, the script, the program, then
		# the script's; a launcher's test in a guest runs the launcher's.
		read -r script launcher < <(awk -F '" "' '{ print $4, $6 }' <<<"$line")
		[[ "$script" != */in-guest.sh ]] || script="$1/tests/launchers/$launcher.sh"
		grep -qE 'document_samples|guest_samples|samples_on_two_cores' "$script" || unrun+=" $at ($name: $script compares no sample)"
		;;
	esac
done <"$tmp/samples"
[[ -z "$unmarked" ]] || fail "blocks hold commands and no marker names the test that runs them:$unmarked"
[[ -z "$unrun" ]] || fail "samples that their test does not compare:$unrun"
echo "# ok: $(wc -l <"$tmp/samples") blocks hold commands; $(grep -vc ' none$' "$tmp/samples") are compared by the test each names"

# Each command of the README's launcher table is a command of a sample
# that its test compares.
awk '$1 == "<!--" && $2 == "sample:" && $NF == "-->" { marked = $3 != "none"; next }
	/^```/ { inside = !inside; if (!inside) marked = 0; next }
	inside && marked && /^\$ / { print substr($0, 3) }' doc/launchers.md README.md >"$tmp/compared"
# shellcheck disable=SC2016 # the backquotes of Markdown
sed -n '/^## Check what a launcher gives/,/^## /s/^| `\(.*\)` | .* | .* |$/\1/p' README.md | sed 's/\\|/|/g' >"$tmp/table"
unrun=""
while IFS= read -r command; do
	grep -qxF -- "$command" "$tmp/compared" || unrun+=$'\n'"$command"
done <"$tmp/table"
[[ -z "$unrun" ]] || fail "the README's launcher table has commands that no sample runs:$unrun"
[[ -s "$tmp/table" ]] || fail "no command found in the README's launcher table"
echo "# ok: each of the $(wc -l <"$tmp/table") commands of the README's launcher table is a compared sample's"

# Links into doc/launchers.md name its headings, and the installed copy
# links to nothing outside itself but full addresses and the picture
# installed beside it.
anchors=$(sed -n 's/^##* //p' doc/launchers.md | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9_\n-')
broken=""
for link in $(grep -oE '\]\(doc/launchers\.md#[^)]*\)' README.md | sed 's/.*#//; s/)$//') \
	$(grep -oE '\]\(#[^)]*\)' doc/launchers.md | sed 's/.*#//; s/)$//'); do
	grep -qxF "$link" <<<"$anchors" || broken+=" #$link"
done
[[ -z "$broken" ]] || fail "links to no heading of doc/launchers.md:$broken"
outside=$(grep -noE '\]\([^)#]*[^)]*\)' doc/launchers.md | grep -vE '\]\((#|https://|job\.svg\))' || true)
[[ -z "$outside" ]] || fail "doc/launchers.md, which is installed alone, links to:"$'\n'"$outside"
echo "# ok: links into doc/launchers.md name its headings; it links to nothing outside itself"
