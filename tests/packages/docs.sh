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
echo "ok: the documents name version $version alone ($(grep -oE "affinity[-_:/ ]$version" -- *.md */*.md | wc -l) times)"

# Every test a document names by its name is one of the build's; a name
# with "*" names every release's, and at least one must be there.
# From CTest's own files: running ctest here would write over the log of
# the suite this test runs in.
sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' "$2/tests/CTestTestfile.cmake" | sort -u >"$tmp/tests"
# shellcheck disable=SC2016 # the backquotes of Markdown
grep -ohE '`(kernel|guest|launcher|selftest|package|configure)\.[a-z0-9.*-]+`' -- *.md */*.md | tr -d '`' | sort -u >"$tmp/named"
missing=""
while read -r name; do
	pattern=${name//./\\.}
	grep -qx "${pattern//\*/.*}" "$tmp/tests" || missing+=" $name"
done <"$tmp/named"
[[ -z "$missing" ]] || fail "documents name tests the build does not have:$missing"
echo "ok: the documents name $(wc -l <"$tmp/named") tests, each the build's"
