// SPDX-License-Identifier: MIT
#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

void check(bool ok, const char *what)
{
	if (!ok)
		throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::string read_all(int fd)
{
	std::string text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, static_cast<std::size_t>(n));
	return text;
}

// Reads what `ready` holds into `text`, and closes it (fd -1) at its end
// or, with `first_line`, once a newline has been read, as by a reader that
// goes away.
void read_some(pollfd &ready, std::string &text, bool first_line)
{
	char buf[4096];
	ssize_t n = read(ready.fd, buf, first_line ? 1 : sizeof buf);
	if (n < 0 && errno == EINTR)
		return;
	if (n > 0)
		text.append(buf, static_cast<std::size_t>(n));
	if (n <= 0 || (first_line && buf[0] == '\n')) {
		close(ready.fd);
		ready.fd = -1;
	}
}

// Reads the child's standard output (where `out_fd` is a pipe) and error
// together, as each fills, so that a child blocked writing one cannot hang
// the test while it waits on the other.
void read_both(int out_fd, int err_fd, bool first_line, Outcome &result)
{
	pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
	while (fds[0].fd >= 0 || fds[1].fd >= 0) {
		if (poll(fds, 2, -1) < 0) {
			check(errno == EINTR, "poll");
			continue;
		}
		if (fds[0].fd >= 0 && fds[0].revents != 0)
			read_some(fds[0], result.out, first_line);
		if (fds[1].fd >= 0 && fds[1].revents != 0)
			read_some(fds[1], result.err, false);
	}
}

// A program built for another machine runs under this emulator, as a
// binfmt handler would run it; empty for a native build.
constexpr const char *emulator = AFFINITY_EMULATOR;

// A null-terminated array for exec, pointing into `words`.
std::vector<char *> pointers(const std::vector<std::string> &words)
{
	std::vector<char *> result;
	result.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(result),
		       [](const std::string &word) { return const_cast<char *>(word.c_str()); });
	result.push_back(nullptr);
	return result;
}

// A temporary file that no program the harness runs inherits.
FILE *private_tmpfile()
{
	FILE *file = std::tmpfile();
	check(file != nullptr, "tmpfile");
	check(fcntl(fileno(file), F_SETFD, FD_CLOEXEC) == 0, "fcntl");
	return file;
}

// In the child: give the program a clean start.  A test runner may have
// ignored SIGPIPE or SIGXFSZ, which would hide the very faults the output
// tests look for.
[[noreturn]] void exec_child(const Spawn &how, int out_fd, int err_fd)
{
	std::signal(SIGPIPE, SIG_DFL);
	std::signal(SIGXFSZ, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);

	dup2(err_fd, 2);
	int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
	dup2(null, 0);
	if (how.output == Output::closed)
		close(1);
	else
		dup2(out_fd, 1);
	// The harness opens its own descriptors close-on-exec; these are the
	// ones the test runner inherited from whatever started it.
	close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

	if (!how.cpus.empty()) {
		cpu_set_t set;
		CPU_ZERO(&set);
		for (int cpu : how.cpus)
			CPU_SET(static_cast<std::size_t>(cpu), &set);
		if (sched_setaffinity(0, sizeof set, &set) != 0) {
			std::perror("spawn: sched_setaffinity");
			_exit(127);
		}
	}

	for (auto [resource, limit] : how.limits) {
		rlimit both{limit, limit};
		if (setrlimit(resource, &both) != 0) {
			std::perror("spawn: setrlimit");
			_exit(127);
		}
	}

	std::vector<std::string> words = how.argv;
	if (emulated())
		words.insert(words.begin(), emulator);
	std::vector<char *> argv = pointers(words);
	if (how.env) {
		std::vector<char *> env = pointers(*how.env);
		execve(argv[0], argv.data(), env.data());
	} else {
		execv(argv[0], argv.data());
	}
	std::perror("spawn: execv");
	_exit(127);
}

} // namespace

Outcome spawn(const Spawn &how)
{
	// Standard error is a pipe, not a file, so that a file-size limit set
	// for the program cannot hide what it writes there.
	int err[2] = {-1, -1};
	check(pipe2(err, O_CLOEXEC) == 0, "pipe");
	FILE *out_file = nullptr;
	int fds[2] = {-1, -1};

	switch (how.output) {
	case Output::file:
		out_file = private_tmpfile();
		fds[1] = fcntl(fileno(out_file), F_DUPFD_CLOEXEC, 0);
		check(fds[1] >= 0, "fcntl");
		break;
	case Output::full:
		fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
		check(fds[1] >= 0, "/dev/full");
		break;
	case Output::closed:
		break;
	default:
		check(pipe2(fds, O_CLOEXEC) == 0, "pipe");
		if (how.output == Output::no_reader) {
			close(fds[0]);
			fds[0] = -1;
		}
	}

	pid_t pid = fork();
	check(pid >= 0, "fork");
	if (pid == 0)
		exec_child(how, fds[1], err[1]);
	if (fds[1] >= 0)
		close(fds[1]);
	close(err[1]);

	Outcome result;
	read_both(fds[0], err[0], how.output == Output::first_line_only, result);

	check(waitpid(pid, &result.status, 0) == pid, "waitpid");
	if (out_file != nullptr) {
		std::rewind(out_file);
		result.out = read_all(fileno(out_file));
		std::fclose(out_file);
	}
	return result;
}

std::vector<int> allowed_cpus()
{
	// Large enough for any kernel, so this never fails for want of space.
	const int max_cpus = 65536;
	cpu_set_t *set = CPU_ALLOC(max_cpus);
	std::size_t size = CPU_ALLOC_SIZE(max_cpus);
	check(sched_getaffinity(0, size, set) == 0, "sched_getaffinity");
	std::vector<int> cpus;
	for (int cpu = 0; cpu < max_cpus; ++cpu)
		if (CPU_ISSET_S(static_cast<std::size_t>(cpu), size, set))
			cpus.push_back(cpu);
	CPU_FREE(set);
	return cpus;
}

bool emulated()
{
	return *emulator != '\0';
}
