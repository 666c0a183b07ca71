// SPDX-License-Identifier: MIT
// affinity-job [--tasks N] [--topology FILE] [--map] [--svg FILE] [FILE...]:
// reads what the tasks of a job printed, and what their launcher said,
// from the FILEs or standard input, and names every fault.  Exit status:
// 0 no fault, 1 faults or CPUs shared, 2 input it could not read.
#include "job.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t longest_line = 4096;
constexpr size_t errors_shown = 20;

const char usage[] = "usage: affinity-job [--tasks N] [--topology FILE] [--map] [--svg FILE] [FILE...]\n";

struct Options {
	std::optional<long> tasks;
	std::string topology;
	bool map = false;
	std::string svg;
	std::vector<std::string> files;
};

// Every line of FILE ("-": standard input) to the reader, read in blocks
// so that memory stays the same however long the job's output; a line
// longer than any the job prints is named and passed over.
void read_source(const std::string &name, job::Reader &reader)
{
	FILE *file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
	const std::string source = name == "-" ? "standard input" : name;
	if (!file) {
		reader.error(source + ": " + std::strerror(errno));
		return;
	}
	std::vector<char> block(1 << 20);
	std::string partial;
	bool too_long = false;
	long number = 0;
	size_t got = 0;
	bool any = false;
	while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
		any = true;
		std::string_view rest(block.data(), got);
		for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
			++number;
			std::string_view line = rest.substr(0, end);
			if (too_long || partial.size() + line.size() > longest_line) {
				reader.error(source + ":" + std::to_string(number) + ": a line of more than " +
					     std::to_string(longest_line) + " bytes");
			} else if (partial.empty()) {
				reader.line(source, number, line);
			} else {
				partial.append(line);
				reader.line(source, number, partial);
			}
			partial.clear();
			too_long = false;
		}
		if (partial.size() + rest.size() > longest_line)
			too_long = true;
		else
			partial.append(rest);
	}
	if (std::ferror(file))
		reader.error(source + ": " + std::strerror(errno));
	if (!partial.empty() || too_long)
		reader.line(source, ++number, partial);
	if (!any && !std::ferror(file))
		reader.error(source + ": empty");
	if (file != stdin)
		std::fclose(file);
}

bool whole_number(const char *text, long &value)
{
	char *end = nullptr;
	errno = 0;
	value = std::strtol(text, &end, 10);
	return errno == 0 && end != text && *end == '\0' && value >= 0;
}

// The options, or a message on standard error and nothing.
std::optional<Options> parse(int argc, char **argv)
{
	Options options;
	bool files_only = false;
	for (int k = 1; k < argc; ++k) {
		std::string arg = argv[k];
		bool takes_value = arg == "--tasks" || arg == "--topology" || arg == "--svg";
		if (files_only || arg == "-" || arg.empty() || arg[0] != '-') {
			options.files.push_back(arg);
		} else if (arg == "--") {
			files_only = true;
		} else if (arg == "--map") {
			options.map = true;
		} else if (takes_value && k + 1 < argc) {
			const char *value = argv[++k];
			long tasks = 0;
			if (arg == "--topology")
				options.topology = value;
			else if (arg == "--svg")
				options.svg = value;
			else if (whole_number(value, tasks) && tasks > 0)
				options.tasks = tasks;
			else {
				std::fprintf(stderr, "affinity-job: --tasks takes a number of tasks, not '%s'\n%s", value, usage);
				return std::nullopt;
			}
		} else {
			std::fprintf(stderr, "affinity-job: %s '%s'\n%s", takes_value ? "a value is missing after" : "no option",
				     arg.c_str(), usage);
			return std::nullopt;
		}
	}
	if (options.files.empty())
		options.files.emplace_back("-");
	return options;
}

bool read_topology(const std::string &name, job::Topology &topology)
{
	FILE *file = std::fopen(name.c_str(), "rb");
	if (!file) {
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), std::strerror(errno));
		return false;
	}
	std::string text;
	std::vector<char> block(1 << 16);
	for (size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
		text.append(block.data(), got);
	std::fclose(file);
	std::string error;
	if (!topology.read(text, error)) {
		std::fprintf(stderr, "affinity-job: %s: not a topology as lstopo prints it: %s\n", name.c_str(), error.c_str());
		return false;
	}
	return true;
}

bool write_file(const std::string &name, const std::string &text)
{
	FILE *file = std::fopen(name.c_str(), "wb");
	bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
	if (file && std::fclose(file) != 0)
		written = false;
	if (!written)
		std::fprintf(stderr, "affinity-job: %s: %s\n", name.c_str(), std::strerror(errno));
	return written;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
		std::fputs(std::strcmp(argv[1], "--help") == 0 ? usage : "affinity-job " AFFINITY_VERSION "\n", stdout);
		return 0;
	}
	std::optional<Options> options = parse(argc, argv);
	job::Topology topology;
	if (!options || (!options->topology.empty() && !read_topology(options->topology, topology)))
		return 2;
	job::Reader reader(topology);
	for (const std::string &file : options->files)
		read_source(file, reader);

	const job::Report report = job::check(reader.tasks(), options->tasks);
	std::string out = options->map ? job::map(reader.tasks()) : "";
	for (const std::string &line : report.faults)
		out += line + "\n";
	for (const std::string &line : report.shared)
		out += line + "\n";
	if (report.nodes == 0)
		out += "no launcher's line names a task's node: each task is checked alone\n";
	out += job::summary(report) + "\n";
	std::fwrite(out.data(), 1, out.size(), stdout);

	const auto &errors = reader.errors();
	for (size_t k = 0; k < errors.size() && k < errors_shown; ++k)
		std::fprintf(stderr, "affinity-job: %s\n", errors[k].c_str());
	if (errors.size() > errors_shown)
		std::fprintf(stderr, "affinity-job: and %zu more it could not read\n", errors.size() - errors_shown);
	bool drawn = options->svg.empty() || write_file(options->svg, job::svg(reader.tasks()));
	if (std::fflush(stdout) != 0 || !drawn || !errors.empty())
		return 2;
	return report.faults.empty() && report.shared.empty() ? 0 : 1;
}
