// SPDX-License-Identifier: MIT
// Runs a program the way a user's shell would, with its standard output
// sent where a test wants it, and collects everything it leaves behind.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class Output {
	pipe,            // a pipe read to its end
	file,            // a regular file
	closed,          // no file descriptor 1 at all
	full,            // /dev/full: every write fails with ENOSPC
	no_reader,       // a pipe whose read end is closed before the start
	first_line_only, // a pipe whose reader leaves after one line
};

struct Spawn {
	std::vector<std::string> argv; // argv[0] is the program's path
	std::vector<int> cpus;         // affinity set before exec; empty: inherit
	Output output = Output::pipe;
	std::optional<std::vector<std::string>> env{}; // unset: inherit
	std::vector<std::pair<int, rlim_t>> limits{};  // resource, soft and hard limit
};

struct Outcome {
	int status = -1;  // as waitpid reports it
	std::string out;  // what reached standard output, where it was readable
	std::string err;  // everything written to standard error
};

// The program starts with descriptors 0, 1 and 2 only (1 absent for
// Output::closed): everything else the harness opens is close-on-exec.
Outcome spawn(const Spawn &how);

// The CPUs this test process may run on, in ascending order.
std::vector<int> allowed_cpus();

// Whether programs run under a user-mode emulator (a cross build).
bool emulated();
