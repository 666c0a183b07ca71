// Runs a program the way a user's shell would, with its standard output
// sent where a test wants it, and collects everything it leaves behind.
#pragma once

#include <string>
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
};

struct Outcome {
	int status = -1;  // as waitpid reports it
	std::string out;  // what reached standard output, where it was readable
	std::string err;  // everything written to standard error
};

Outcome spawn(const Spawn &how);

// The CPUs this test process may run on, in ascending order.
std::vector<int> allowed_cpus();
