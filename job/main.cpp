// SPDX-License-Identifier: MIT
// affinity-job [--tasks N] [--topology FILE] [--map] [--svg FILE] [--json] [FILE...]:
// reads what the tasks of a job printed, and what their launcher said,
// from the FILEs or standard input, and names every fault.  Exit status:
// 0 no fault, 1 faults or CPUs shared, 2 input it could not read, output
// it could not write, or options it does not take.
#include "job.hpp"

#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace {

constexpr char usage[] = "usage: affinity-job [--tasks N] [--topology FILE] [--map] [--svg FILE] [--json] [FILE...]\n"
			 "       affinity-job [OPTION...] [--program PATH] run LAUNCHER [ARG...]\n";
constexpr char help[] = "Checks a whole job's placement from what each task of affinity printed,\n"
			"read from each FILE or, with none or -, standard input; or runs the job\n"
			"itself with LAUNCHER (srun, salloc ... srun, mpirun, mpiexec), adding\n"
			"its tags, its binding report and the program, and checks what it printed.\n"
			"\n"
			"  --tasks N        the job has tasks 0 to N-1\n"
			"  --topology FILE  the node's topology, as lstopo-no-graphics prints it\n"
			"  --map            first, each node a row, each cell a CPU and its task\n"
			"  --svg FILE       the same, drawn in FILE\n"
			"  --json           the verdict as one JSON document, in place of the text\n"
			"  --program PATH   the run form's program (the affinity beside this one)\n"
			"  -h, --help       this help, then exit\n"
			"  --version        the version, then exit\n"
			"\n"
			"Exit status: 0 no fault, 1 faults or CPUs shared, 2 input it could not\n"
			"read, output it could not write, or options it does not take.\n";

struct Options {
	std::optional<long> tasks;
	std::string topology;
	bool map = false;
	bool json = false;
	std::string svg;
	std::vector<std::string> files;
	std::string program;               // the run form's
	bool run = false;                  // the run form, of COMMAND
	std::vector<std::string> command;
	bool help = false;
	bool version = false;
	std::string wrong; // what is wrong with the options, if anything
};

std::optional<long> whole_number(const char *text)
{
	std::string_view rest = text;
	std::optional<long> value = job::read_number<long>(rest);
	return value && rest.empty() && *value > 0 ? value : std::nullopt;
}

// The options, up to the first word that is none where STOP ("+"), or
// from anywhere on the line; and where the words that are none begin.
Options options_of(int argc, char **argv, const char *stop, int &words)
{
	static const option longs[] = {
		{"tasks", required_argument, nullptr, 't'}, {"topology", required_argument, nullptr, 'T'},
		{"map", no_argument, nullptr, 'm'},         {"svg", required_argument, nullptr, 's'},
		{"json", no_argument, nullptr, 'j'},        {"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},     {"program", required_argument, nullptr, 'p'},
		{nullptr, 0, nullptr, 0}};
	Options options;
	opterr = 0;
	optind = 0; // from the start, each time
	const std::string short_options = std::string(stop) + ":h";
	for (int c; (c = getopt_long(argc, argv, short_options.c_str(), longs, nullptr)) != -1;) {
		// An unknown short option is optopt; a long one, or one whose
		// value is missing, stands in argv.
		const std::string option =
			c == '?' && optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
		switch (c) {
		case 't':
			options.tasks = whole_number(optarg);
			if (!options.tasks && options.wrong.empty())
				options.wrong = std::string("--tasks takes a number of tasks, not '") + optarg + "'";
			break;
		case 'T': options.topology = optarg; break;
		case 'm': options.map = true; break;
		case 'j': options.json = true; break;
		case 'p': options.program = optarg; break;
		case 's': options.svg = optarg; break;
		case 'h': options.help = true; break;
		case 'V': options.version = true; break;
		case ':':
			if (options.wrong.empty())
				options.wrong = "a value is missing after '" + option + "'";
			break;
		default:
			if (options.wrong.empty())
				options.wrong = "no option '" + option + "'";
		}
	}
	if (options.map && options.json && options.wrong.empty())
		options.wrong = "--map draws text, which --json leaves out: name one of them";
	words = optind;
	return options;
}

// The run form's options stand before "run", whose words after it are
// the launch's own; the file form's, anywhere.
Options parse(int argc, char **argv)
{
	int words = 0;
	Options options = options_of(argc, argv, "+", words);
	if (words < argc && std::strcmp(argv[words], "run") == 0) {
		options.run = true;
		options.command.assign(argv + words + 1, argv + argc);
		return options;
	}
	options = options_of(argc, argv, "", words);
	if (!options.program.empty() && options.wrong.empty())
		options.wrong = "--program is for the run form: affinity-job --program PATH run LAUNCHER...";
	options.files.assign(argv + words, argv + argc);
	if (options.files.empty())
		options.files.emplace_back("-");
	return options;
}

// Every line of FILE ("-": standard input) to the reader, in blocks, so
// that memory stays the same however long the job's output.
void read_source(const std::string &name, job::Reader &reader)
{
	const bool standard = name == "-";
	reader.begin(standard ? "standard input" : name);
	FILE *file = standard ? stdin : std::fopen(name.c_str(), "rb");
	if (file == nullptr) {
		reader.end(std::strerror(errno));
		return;
	}
	std::vector<char> block(1 << 16);
	for (size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
		reader.bytes(std::string_view(block.data(), got));
	const int error = std::ferror(file) ? errno : 0;
	if (!standard)
		std::fclose(file);
	reader.end(error != 0 ? std::strerror(error) : "");
}

bool read_topology(const std::string &name, job::Topology &topology)
{
	FILE *file = std::fopen(name.c_str(), "rb");
	if (file == nullptr) {
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), std::strerror(errno));
		return false;
	}
	std::string text;
	std::vector<char> block(1 << 16);
	for (size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
		text.append(block.data(), got);
	const int error = std::ferror(file) ? errno : 0;
	std::fclose(file);
	std::string why = error != 0 ? std::strerror(error) : "";
	if (error == 0 && !topology.read(text, why))
		why = "not a topology as lstopo prints it: " + why;
	if (!why.empty())
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), why.c_str());
	return why.empty();
}

// TEXT to FILE, or a message and false.
bool write_all(FILE *file, const std::string &name, const std::string &text)
{
	bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
	int error = written ? 0 : errno;
	if (file != stdout && std::fclose(file) != 0 && written) {
		written = false;
		error = errno;
	}
	if (!written)
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), std::strerror(error));
	return written;
}

bool write_file(const std::string &name, const std::string &text)
{
	FILE *file = std::fopen(name.c_str(), "wb");
	if (file == nullptr) {
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), std::strerror(errno));
		return false;
	}
	return write_all(file, name, text);
}

std::string report_text(const Options &options, const job::Job &job, const job::Report &report)
{
	std::string out = options.map ? job::map(job) : "";
	for (const job::Fault &fault : report.faults)
		out += fault.line() + "\n";
	for (const job::Shared &shared : report.shared)
		out += shared.line() + "\n";
	if (report.nodes == 0)
		out += "no launcher's line names a task's node: each task is checked alone\n";
	return out + job::summary(report) + "\n";
}

void say_unread(const job::Job &job)
{
	for (const std::string &words : job.said)
		std::fprintf(stderr, "affinity-job: %s\n", words.c_str());
	if (job.words > static_cast<long>(job.said.size()))
		std::fprintf(stderr, "affinity-job: and %ld more lines of the launcher's\n",
			     job.words - static_cast<long>(job.said.size()));
	for (const std::string &error : job.errors)
		std::fprintf(stderr, "affinity-job: %s\n", error.c_str());
	if (job.unread > static_cast<long>(job.errors.size()))
		std::fprintf(stderr, "affinity-job: and %ld more it could not read\n",
			     job.unread - static_cast<long>(job.errors.size()));
}

// The affinity installed beside this program, else the one on PATH.
std::string beside_me()
{
	std::vector<char> path(4096);
	const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
	std::string self(path.data(), length > 0 ? static_cast<size_t>(length) : 0);
	std::string affinity = self.substr(0, self.find_last_of('/') + 1) + "affinity";
	return self.empty() || access(affinity.c_str(), X_OK) != 0 ? "affinity" : affinity;
}

// The file COMMAND runs, on PATH, as its links lead to; empty where it
// is none.
std::string linked_name(const std::string &command)
{
	const char *found = std::getenv("PATH");
	const std::string path = found != nullptr ? found : "/usr/bin:/bin";
	std::vector<std::string> places = {command};
	if (command.find('/') == std::string::npos) {
		places.clear();
		for (size_t from = 0, to = 0; from <= path.size(); from = to + 1) {
			to = std::min(path.find(':', from), path.size());
			places.push_back((to == from ? "." : path.substr(from, to - from)) + "/" + command);
		}
	}
	for (const std::string &place : places)
		if (access(place.c_str(), X_OK) == 0) {
			char *real = realpath(place.c_str(), nullptr);
			std::string name = real ? real : "";
			std::free(real);
			return name;
		}
	return "";
}

std::string joined(const std::vector<std::string> &words)
{
	std::string line;
	for (const std::string &word : words)
		line += (line.empty() ? "" : " ") + word;
	return line;
}

// Open MPI's report names hwloc's objects (5.0) or marks its PUs in its
// logical order (4.1), which this node's topology tells, where hwloc is
// installed.
void node_topology(const std::optional<std::string> &text, job::Topology &topology)
{
	std::string why;
	if (text && topology.read(*text, why)) {
		std::fputs("affinity-job: every node is taken to be of this node's shape, as lstopo-no-graphics prints it\n", stderr);
		return;
	}
	topology = job::Topology();
	std::fputs("affinity-job: no lstopo-no-graphics (hwloc): Open MPI's PUs are taken in the order of their CPUs' numbers\n",
		   stderr);
}

// The launch's own faults, before its tasks': its exit status, a signal,
// or no task's line at all.
void launch_faults(const job::Launch &launch, int status, const job::Job &job, job::Report &report)
{
	const std::string who = launch.command[0];
	std::vector<job::Fault> faults;
	if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
		faults.push_back({-1, -1, who, "exited with status " + std::to_string(WEXITSTATUS(status))});
	if (WIFSIGNALED(status))
		faults.push_back({-1, -1, who, "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
						     strsignal(WTERMSIG(status)) + ")"});
	if (job.tasks.size() == 0)
		faults.push_back({-1, -1, who, "printed no task's line"});
	report.faults.insert(report.faults.begin(), faults.begin(), faults.end());
	report.launched = launch.command;
}

// The verdict, on standard output and in the picture; the exit status.
int verdict(const Options &options, const job::Job &job, const job::Report &report)
{
	const std::string text = options.json ? job::json_report(job, report) : report_text(options, job, report);
	const bool written = write_all(stdout, "standard output", text);
	say_unread(job);
	const bool drawn = options.svg.empty() || write_file(options.svg, job::svg(job));
	if (!written || !drawn || job.unread > 0)
		return 2;
	return report.faults.empty() && report.shared.empty() ? 0 : 1;
}

int run_form(const Options &options, job::Topology &topology)
{
	std::string why;
	const auto version = [](const std::string &launcher) {
		std::string linked = linked_name(launcher);
		const auto base = [](const std::string &path) { return path.substr(path.find_last_of('/') + 1); };
		if (!linked.empty() && base(linked) != base(launcher))
			return linked;
		return job::output_of({launcher, "--version"}).value_or("");
	};
	std::optional<job::Launch> launch =
		job::plan_launch(options.command, options.program.empty() ? beside_me() : options.program, version, why);
	if (!launch) {
		std::fprintf(stderr, "affinity-job: %s\n", why.c_str());
		return 2;
	}
	job::Topologist topologist;
	if (options.topology.empty() && launch->kind == job::Kind::openmpi)
		topologist = [&topology](const std::optional<std::string> &text) { node_topology(text, topology); };
	std::fprintf(stderr, "affinity-job: running %s\n", joined(launch->command).c_str());
	job::Reader reader(topology);
	std::optional<int> status = job::run_launch(*launch, reader, topologist, why);
	if (!status) {
		std::fprintf(stderr, "affinity-job: %s\n", why.c_str());
		return 2;
	}
	if (launch->this_node) {
		std::vector<char> name(256);
		reader.all_on(gethostname(name.data(), name.size() - 1) == 0 ? name.data() : "this node");
	}
	job::Report report = job::check(reader.job(), options.tasks, topology);
	launch_faults(*launch, *status, reader.job(), report);
	return verdict(options, reader.job(), report);
}

int run(int argc, char **argv)
{
	const Options options = parse(argc, argv);
	if (options.help || options.version)
		return write_all(stdout, "standard output", options.help ? std::string(usage) + help : "affinity-job " AFFINITY_VERSION "\n")
			       ? 0
			       : 2;
	if (!options.wrong.empty()) {
		std::fprintf(stderr, "affinity-job: %s\n%s", options.wrong.c_str(), usage);
		return 2;
	}
	job::Topology topology;
	if (!options.topology.empty() && !read_topology(options.topology, topology))
		return 2;
	if (options.run)
		return run_form(options, topology);
	job::Reader reader(topology);
	for (const std::string &file : options.files)
		read_source(file, reader);
	return verdict(options, reader.job(), job::check(reader.job(), options.tasks, topology));
}

} // namespace

int main(int argc, char **argv)
{
	// A reader that went away is output that could not be written, said so.
	std::signal(SIGPIPE, SIG_IGN);
	try {
		return run(argc, argv);
	} catch (const std::bad_alloc &) {
		std::fputs("affinity-job: out of memory\n", stderr);
	} catch (const std::exception &error) {
		std::fprintf(stderr, "affinity-job: %s\n", error.what());
	}
	return 2;
}
