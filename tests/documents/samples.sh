#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents' samples that need no daemon and no guest, each marked
# "<!-- sample: documents.samples -->", are what their commands print on
# this machine (tests/lib/samples.sh).
# usage: samples.sh PROGRAM
# timeout: 30
# labels: samples
set -euo pipefail
# shellcheck source=tests/lib/harness.sh
. "$(dirname "$0")/../lib/harness.sh"
emulated_setup "$1"
mkdir "$tmp/samples"
document_samples "$tmp/samples"
cases_done
