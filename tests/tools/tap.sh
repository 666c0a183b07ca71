#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shell tests of a configured build, for prove: with BUILD alone, the
# CTest name of each test that runs through the runner, a line each; with
# a NAME, that test's command, run in its directory with its environment
# as CTest runs it.  A skip's exit status, 77, is CTest's alone: prove
# reads the skip from the TAP, and takes any status but 0 for a failure.
# usage: prove --exec 'tests/tools/tap.sh BUILD' $(tests/tools/tap.sh BUILD)
set -euo pipefail
build="$1"
# shellcheck disable=SC2016 # perl's own
perl -MJSON::PP -e '
	my ($file, $name) = @ARGV;
	open my $json, "<", $file or die "$file: $!\n";
	for my $test (@{decode_json(do { local $/; <$json> })->{tests}}) {
		next unless grep { m{/tests/lib/isolate[.]sh$} } @{$test->{command}};
		if (!defined $name) { print "$test->{name}\n"; next }
		next unless $test->{name} eq $name;
		for my $property (@{$test->{properties}}) {
			chdir $property->{value} or die "$property->{value}: $!\n" if $property->{name} eq "WORKING_DIRECTORY";
			next unless $property->{name} eq "ENVIRONMENT";
			/^([^=]*)=(.*)$/s and $ENV{$1} = $2 for @{$property->{value}};
		}
		exec @{$test->{command}} or die "$name: $!\n";
	}
	die "no shell test named $name in the build\n" if defined $name;
' <(ctest --test-dir "$build" --show-only=json-v1) "${@:2}" || {
	status=$?
	((status == 77)) || exit "$status"
}
