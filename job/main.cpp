// SPDX-License-Identifier: MIT
// affinity-job [--tasks N] [--topology FILE] [--map] [--svg FILE] [--json] [FILE...]:
// reads what the tasks of a job printed, and what their launcher said,
// from the FILEs or standard input, and names every fault.  Exit status:
// 0 no fault, 1 faults or CPUs shared, 2 input it could not read, output
// it could not write, or options it does not take.
#include "job.hpp"

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace {

constexpr char usage[] = "usage: affinity-job [--tasks N] [--topology FILE] [--map] [--svg FILE] [--json] [FILE...]\n";
constexpr char help[] = "Checks a whole job's placement from what each task of affinity printed,\n"
			"read from each FILE or, with none or -, standard input.\n"
			"\n"
			"  --tasks N        the job has tasks 0 to N-1\n"
			"  --topology FILE  the node's topology, as lstopo-no-graphics prints it\n"
			"  --map            first, each node a row, each cell a CPU and its task\n"
			"  --svg FILE       the same, drawn in FILE\n"
			"  --json           the verdict as one JSON document, in place of the text\n"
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

Options parse(int argc, char **argv)
{
	static const option longs[] = {
		{"tasks", required_argument, nullptr, 't'}, {"topology", required_argument, nullptr, 'T'},
		{"map", no_argument, nullptr, 'm'},         {"svg", required_argument, nullptr, 's'},
		{"json", no_argument, nullptr, 'j'},        {"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0}};
	Options options;
	opterr = 0;
	for (int c; (c = getopt_long(argc, argv, ":h", longs, nullptr)) != -1;) {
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
	options.files.assign(argv + optind, argv + argc);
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
	std::vector<char> block(1 << 18);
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
	const int error = errno;
	if (file != stdout && std::fclose(file) != 0)
		written = false;
	if (!written)
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), std::strerror(written ? errno : error));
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
	for (const std::string &error : job.errors)
		std::fprintf(stderr, "affinity-job: %s\n", error.c_str());
	if (job.unread > static_cast<long>(job.errors.size()))
		std::fprintf(stderr, "affinity-job: and %ld more it could not read\n",
			     job.unread - static_cast<long>(job.errors.size()));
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
	job::Reader reader(topology);
	for (const std::string &file : options.files)
		read_source(file, reader);
	const job::Job &job = reader.job();
	const job::Report report = job::check(job, options.tasks, topology);
	const std::string verdict = options.json ? job::json_report(job, report) : report_text(options, job, report);
	const bool written = write_all(stdout, "standard output", verdict);
	say_unread(job);
	const bool drawn = options.svg.empty() || write_file(options.svg, job::svg(job));
	if (!written || !drawn || job.unread > 0)
		return 2;
	return report.faults.empty() && report.shared.empty() ? 0 : 1;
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
