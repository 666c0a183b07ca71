/*
 * Forks a child, wires its standard streams to the destination a test picks, executes the program
 * and gathers its wait status and output. Pipes are read before the wait, so a child filling one
 * cannot block forever; temporary files are read after it, once the child has ended. Checked
 * failures in the parent throw, while those in the child end it with status 127 and a message on
 * its standard error.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Reads errno, so call it directly after the call it judges.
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

// Reads single bytes so that nothing past the newline is consumed; end of input returns what came
// so far.
std::string read_line(int fd)
{
	std::string line;
	char c;
	while (read(fd, &c, 1) == 1) {
		line += c;
		if (c == '\n')
			break;
	}
	return line;
}

// In the child: give the program a clean start.  A test runner may have
// ignored SIGPIPE, which would hide the very fault the pipe tests look for.
[[noreturn]] void exec_child(const Spawn &how, int out_fd, int err_fd)
{
	std::signal(SIGPIPE, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);

	// Comes first so that later perror messages reach the caller's file.
	dup2(err_fd, 2);
	int null = open("/dev/null", O_RDONLY);
	dup2(null, 0);
	if (how.output == Output::closed)
		close(1);
	else
		dup2(out_fd, 1);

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

	std::vector<char *> argv;
	for (const std::string &arg : how.argv)
		argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);
	execv(argv[0], argv.data());
	std::perror("spawn: execv");
	_exit(127);
}

} // namespace

Outcome spawn(const Spawn &how)
{
	FILE *err_file = std::tmpfile();
	check(err_file != nullptr, "tmpfile");
	FILE *out_file = nullptr;
	int fds[2] = {-1, -1};

	switch (how.output) {
	case Output::file:
		out_file = std::tmpfile();
		check(out_file != nullptr, "tmpfile");
		// A duplicate, so closing fds[1] after the fork leaves out_file open for reading back.
		fds[1] = dup(fileno(out_file));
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
		exec_child(how, fds[1], fileno(err_file));
	// While the parent holds the write end, read_all would never see end of file.
	if (fds[1] >= 0)
		close(fds[1]);

	Outcome result;
	if (how.output == Output::pipe)
		result.out = read_all(fds[0]);
	else if (how.output == Output::first_line_only)
		result.out = read_line(fds[0]);
	// For first_line_only this must precede waitpid: the child's further writes then raise SIGPIPE
	// instead of filling the pipe.
	if (fds[0] >= 0)
		close(fds[0]);

	check(waitpid(pid, &result.status, 0) == pid, "waitpid");
	if (out_file != nullptr) {
		// The child's writes moved the file offset it shares with the parent.
		std::rewind(out_file);
		result.out = read_all(fileno(out_file));
		std::fclose(out_file);
	}
	std::rewind(err_file);
	result.err = read_all(fileno(err_file));
	std::fclose(err_file);
	return result;
}

std::vector<int> allowed_cpus()
{
	// Large enough for any kernel, so this never fails for want of space.
	const int max_cpus = 65536;
	cpu_set_t *set = CPU_ALLOC(max_cpus);
	// In bytes: 65536 CPUs take 8192.
	std::size_t size = CPU_ALLOC_SIZE(max_cpus);
	check(sched_getaffinity(0, size, set) == 0, "sched_getaffinity");
	std::vector<int> cpus;
	for (int cpu = 0; cpu < max_cpus; ++cpu)
		if (CPU_ISSET_S(static_cast<std::size_t>(cpu), size, set))
			cpus.push_back(cpu);
	CPU_FREE(set);
	return cpus;
}
