#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders with no warning; groff warns but still exits 0.
# usage: manual-page.sh PAGE
set -euo pipefail
page="$1"
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"

need groff groff-base
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[[ -z "$warnings" ]] || fail "groff warns: $warnings"
echo "ok: $page renders with no warning"
