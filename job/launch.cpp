// SPDX-License-Identifier: MIT
// The run form: a job started by affinity-job itself, with what its
// launcher needs for a full verdict added to the user's command line, and
// both its streams read as they come.
#include "job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace job {
namespace {

std::string base_name(const std::string &path)
{
	return path.substr(path.find_last_of('/') + 1);
}

// What a launcher's name tells: its kind, or to ask mpirun and mpiexec,
// which either MPI may provide; none for a word that names no launcher.
enum class Named { none, ask, slurm, openmpi, mpich };

Named named_launcher(const std::string &name)
{
	if (name == "srun")
		return Named::slurm;
	if (name == "mpiexec.hydra" || name == "mpiexec.mpich" || name == "mpirun.mpich")
		return Named::mpich;
	if (name == "mpiexec.openmpi" || name == "mpirun.openmpi" || name == "orterun" || name == "prterun")
		return Named::openmpi;
	if (name == "mpirun" || name == "mpiexec")
		return Named::ask;
	return Named::none;
}

bool given(const std::vector<std::string> &words, size_t from, size_t to, std::initializer_list<const char *> options)
{
	for (size_t k = from; k < to; ++k)
		for (const char *option : options)
			if (words[k] == option)
				return true;
	return false;
}

// srun's --cpu-bind (or --cpu_bind), in either of its forms, with verbose
// added to what the user asked; --cpu-bind=verbose where none was.
void slurm_verbose(std::vector<std::string> &words, size_t at, size_t &program)
{
	for (size_t k = at + 1; k < program; ++k) {
		std::string &word = words[k];
		for (const std::string option : {"--cpu-bind", "--cpu_bind"}) {
			if (word.compare(0, option.size() + 1, option + "=") == 0) {
				if (word.find("verbose") == std::string::npos)
					word.insert(option.size() + 1, "verbose,");
				return;
			}
			if (word == option && k + 1 < program) {
				if (words[k + 1].find("verbose") == std::string::npos)
					words[k + 1].insert(0, "verbose,");
				return;
			}
		}
	}
	words.insert(words.begin() + static_cast<long>(at) + 1, "--cpu-bind=verbose");
	++program;
}

} // namespace

namespace {

// The kind of the launcher at AT, whose name may not tell: none, with WHY,
// where neither its links nor its --version tell either.
std::optional<Kind> kind_of(const std::string &launcher, Named named,
			    const std::function<std::string(const std::string &)> &version, std::string &why)
{
	const std::string said = named == Named::ask ? version(launcher) : "";
	// What it said may be the name its links lead to (Debian's
	// alternatives: mpirun -> orterun).
	if (named == Named::ask)
		named = named_launcher(base_name(said));
	if (named == Named::slurm)
		return Kind::slurm;
	if (named == Named::mpich || said.find("HYDRA") != std::string::npos || said.find("MPICH") != std::string::npos)
		return Kind::mpich;
	if (named == Named::openmpi || said.find("Open MPI") != std::string::npos || said.find("OpenRTE") != std::string::npos)
		return Kind::openmpi;
	why = "'" + launcher + " --version' names neither Open MPI nor MPICH";
	return std::nullopt;
}

// What the launcher at AT needs among its options, which end at END, for
// a full verdict: the tags, the binding report.
std::vector<std::string> needs(Launch &launch, std::vector<std::string> &command, size_t at, size_t &end)
{
	std::vector<std::string> added;
	const auto lacks = [&](std::initializer_list<const char *> options) { return !given(command, at + 1, end, options); };
	switch (launch.kind) {
	case Kind::slurm:
		slurm_verbose(command, at, end);
		if (lacks({"-l", "--label"}))
			added.emplace_back("-l");
		break;
	case Kind::openmpi:
		if (lacks({"--tag-output", "-tag-output"}))
			added.emplace_back("--tag-output");
		if (lacks({"--report-bindings", "-report-bindings"}))
			added.emplace_back("--report-bindings");
		break;
	case Kind::mpich:
		if (lacks({"-prepend-rank", "--prepend-rank", "-l"}))
			added.emplace_back("-prepend-rank");
		// MPICH names no rank's node: with no host named, all are this one's.
		launch.this_node = std::none_of(command.begin() + static_cast<long>(at) + 1, command.begin() + static_cast<long>(end),
						[](const std::string &word) {
							return word == "-f" || word.rfind("-host", 0) == 0 || word.rfind("--host", 0) == 0 ||
							       word.rfind("-machine", 0) == 0 || word.rfind("--machine", 0) == 0;
						});
		break;
	}
	return added;
}

} // namespace

std::optional<Launch> plan_launch(std::vector<std::string> command, const std::string &program,
				  const std::function<std::string(const std::string &)> &version, std::string &why)
{
	// The launcher is the first word that names one: salloc and its
	// options may stand before it.
	size_t at = 0;
	Named named = Named::none;
	while (at < command.size() && (named = named_launcher(base_name(command[at]))) == Named::none)
		++at;
	if (named == Named::none) {
		why = (command.empty() ? std::string("no launcher") : "'" + command[0] + "' is not a launcher it knows") +
		      ": it runs srun (under salloc too), Open MPI's mpirun and mpiexec, and MPICH's mpiexec and mpiexec.hydra";
		return std::nullopt;
	}
	Launch launch;
	std::optional<Kind> kind = kind_of(command[at], named, version, why);
	if (!kind)
		return std::nullopt;
	launch.kind = *kind;
	// The program, unless the command line runs it already ("ch-run img -- /affinity").
	size_t end = at + 1;
	while (end < command.size() && base_name(command[end]) != "affinity")
		++end;
	if (end == command.size())
		command.push_back(program);
	const std::vector<std::string> added = needs(launch, command, at, end);
	command.insert(command.begin() + static_cast<long>(at) + 1, added.begin(), added.end());
	launch.command = std::move(command);
	return launch;
}

namespace {

struct Child {
	pid_t pid = -1;
	int out = -1;
	int err = -1;
};

// COMMAND started, its standard output and error each a pipe of ours;
// SIGPIPE as its default, which this process ignores.
std::optional<Child> spawn(const std::vector<std::string> &command, std::string &why)
{
	int out[2] = {-1, -1};
	int err[2] = {-1, -1};
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
		why = std::strerror(errno);
		return std::nullopt;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	posix_spawnattr_setsigdefault(&attributes, &defaults);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
	std::vector<char *> argv;
	argv.reserve(command.size() + 1);
	for (const std::string &word : command)
		argv.push_back(const_cast<char *>(word.c_str()));
	argv.push_back(nullptr);
	Child child;
	const int error = posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(out[1]);
	close(err[1]);
	child.out = out[0];
	child.err = err[0];
	if (error != 0) {
		close(child.out);
		close(child.err);
		why = command[0] + ": " + std::strerror(error);
		return std::nullopt;
	}
	return child;
}

// A stream of a child's: each block to READ as it comes.
struct Stream {
	int fd;
	std::function<void(std::string_view)> read;
	std::function<void()> ended;
};

// Every stream read as it comes, until each has ended.
void pump(std::vector<Stream> streams)
{
	std::vector<pollfd> fds;
	fds.reserve(streams.size());
	for (const Stream &stream : streams)
		fds.push_back({stream.fd, POLLIN, 0});
	std::vector<char> block(1 << 16);
	for (size_t open = fds.size(); open > 0;) {
		if (poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (size_t k = 0; k < fds.size(); ++k) {
			if (fds[k].fd < 0 || fds[k].revents == 0)
				continue;
			const ssize_t got = read(fds[k].fd, block.data(), block.size());
			if (got > 0) {
				streams[k].read(std::string_view(block.data(), static_cast<size_t>(got)));
			} else if (got == 0 || errno != EINTR) {
				close(fds[k].fd);
				fds[k].fd = -1;
				--open;
				if (streams[k].ended)
					streams[k].ended();
			}
		}
	}
}

int wait_for(pid_t pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return status;
}

} // namespace

std::optional<std::string> output_of(const std::vector<std::string> &command)
{
	std::string why;
	std::optional<Child> child = spawn(command, why);
	if (!child)
		return std::nullopt;
	std::string text;
	pump({{child->out, [&](std::string_view block) { text.append(block); }, nullptr},
	      {child->err, [](std::string_view) {}, nullptr}});
	const int status = wait_for(child->pid);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<int> run_launch(const Launch &launch, Reader &reader, const Topologist &topologist, std::string &why)
{
	// The topology's command runs beside the launch, which it would
	// otherwise lengthen, and reads the node's processors and caches
	// alone, in a third of the time; the launch's bytes wait for it in
	// memory.
	std::optional<Child> hwloc;
	if (topologist)
		hwloc = spawn({"lstopo-no-graphics", "--no-io"}, why);
	std::optional<Child> child = spawn(launch.command, why);
	if (!child)
		return std::nullopt;
	// Its streams are those of the command's first word: salloc's.
	const std::string launcher = base_name(launch.command[0]);
	const size_t sources[2] = {reader.begin(launcher + "'s output", Reader::From::output),
				   reader.begin(launcher + "'s error", Reader::From::error)};
	std::string waiting[2];
	bool ready = !hwloc;
	const auto feed = [&](size_t stream, std::string_view block) {
		if (!ready) {
			waiting[stream].append(block);
			return;
		}
		reader.choose(sources[stream]);
		reader.bytes(block);
	};
	std::string topology;
	int hwloc_open = 2;
	const auto hwloc_ended = [&] {
		if (--hwloc_open > 0)
			return;
		const int status = wait_for(hwloc->pid);
		topologist(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional<std::string>(topology) : std::nullopt);
		ready = true;
		for (size_t stream = 0; stream < 2; ++stream)
			feed(stream, waiting[stream]);
	};
	std::vector<Stream> streams = {{child->out, [&](std::string_view block) { feed(0, block); }, nullptr},
				       {child->err, [&](std::string_view block) { feed(1, block); }, nullptr}};
	if (hwloc) {
		streams.push_back({hwloc->out, [&](std::string_view block) { topology.append(block); }, hwloc_ended});
		streams.push_back({hwloc->err, [](std::string_view) {}, hwloc_ended});
	} else if (topologist) {
		topologist(std::nullopt);
	}
	pump(std::move(streams));
	for (size_t source : sources) {
		reader.choose(source);
		reader.end();
	}
	return wait_for(child->pid);
}

} // namespace job
