#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# launcher.charliecloud-user on a kernel that gives unprivileged users no
# user namespace (user.max_user_namespaces 0; a fixture's unshare refuses
# as that kernel does): it skips, and says why on standard error.
# labels: shell
set -euo pipefail
tests="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/lib/harness.sh
. "$tests/lib/harness.sh"
setup "$1"
reason="SKIP: this kernel gives unprivileged users no user namespace, so ch-run runs as root only"

exit_status=0
run_to "$tmp/out" "$tmp/err" env PATH="$tests/selftests/fixtures/no-userns:$PATH" \
	bash "$tests/lib/isolate.sh" 60 "$tests/launchers/charliecloud-user.sh" "$program" || exit_status=$?
sed 's/^/  /' "$tmp/out" "$tmp/err" >&2
said=$(sed -n 's/^isolate: outcome: //p' "$tmp/err")
# Where the test skips before its probe (its tools, root, the opt-in),
# this one cannot show the probe's skip.
[[ "$said" != SKIP:* || "$said" == "$reason" ]] || skip "launcher.charliecloud-user skips before its probe here: ${said#SKIP: }"
# skips: it skipped, with its reason, and as TAP has a skip
skips() {
	[[ "$said" == "$reason" ]] || fail "the runner records '$said', not '$reason'"
	((exit_status == 77)) || fail "exited $exit_status, not 77"
	grep -qxF "1..0 # ${reason%%:*} ${reason#*: }" "$tmp/out" || fail "its standard output is no TAP skip: $(cat "$tmp/out")"
}
each_case "it skips, with its reason on standard error" skips
cases_done
