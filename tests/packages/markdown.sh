#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each document renders as the samples' reader reads it: every code block
# that a CommonMark renderer (cmark-gfm) sees starts on a line where the
# reader's fence does, and no other, and every sample's marker stands
# right before one.  A fixture of a fence that CommonMark does not take
# for one shows the check fails.
# usage: markdown.sh SOURCE_DIR PROGRAM
# packages: cmark-gfm
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
setup "$2"
fixtures="$(cd "$(dirname "$0")" && pwd)/fixtures"
need cmark-gfm cmark-gfm
cd "$1"

# misread DOC: the lines where the renderer and the reader see a code
# block start differently, and the markers before no block; none where
# they agree
misread() {
	local rendered read
	rendered=$(cmark-gfm --sourcepos -t xml "$1" | sed -n 's/.*<code_block sourcepos="\([0-9]*\):.*/\1/p')
	read=$(awk '/^```/ { if (!inside) print FNR; inside = !inside }' "$1")
	comm -3 <(sort <<<"$rendered") <(sort <<<"$read") | sed 's/^\t*/a block at line /; s/$/, as one of them sees it/'
	awk '/^<!-- sample: .* -->$/ { marker = FNR; next }
		marker && !/^$/ { print marker; marker = 0 }' "$1" | while read -r marker; do
		grep -qx "$(awk -v after="$marker" 'FNR > after && !/^$/ { print FNR; exit }' "$1")" <<<"$rendered" ||
			echo "the marker at line $marker stands before no code block"
	done
}

# rendered DOC: the renderer and the reader agree on DOC
rendered() {
	local said
	said=$(misread "$1")
	[[ -z "$said" ]] || fail "$1: a Markdown renderer does not see its code blocks as the samples' reader does:"$'\n'"$said"
	echo "  $1: $(grep -c '^```' "$1") fences, each block where a renderer sees it"
}
for doc in README.md doc/*.md; do
	each_case "$doc" rendered "$doc"
done

# caught: the fixture's fence with words after it is found: the reader
# closes the block there and opens one at line 11, where the renderer
# closes it, and the renderer opens one at line 13
caught() {
	local said
	said=$(misread "$fixtures/unclosed.md")
	[[ "$said" == *"block at line 11,"* && "$said" == *"block at line 13,"* ]] ||
		fail "the fixture's misread blocks are not found: $said"
}
each_case "a fence followed by words is found" caught
cases_done
