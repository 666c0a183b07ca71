#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A launcher's test, as it runs on this machine, in the systemd guest with
# cgroup v2 alone: guest.LAUNCHER.RELEASE, for each of launchers/ whose
# line "# guest: RELEASE,..." asks for it.
# usage: in-guest.sh PROGRAM LAUNCHER RELEASE
# timeout: 1500
set -euo pipefail
# shellcheck source=tests/guests/guests.sh
. "$(dirname "$0")/guests.sh"
guest_systemd_setup "$1" "$3"
guest_launcher "$2"
cases_done
