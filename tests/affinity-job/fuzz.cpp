// SPDX-License-Identifier: MIT
// libFuzzer's target: any bytes through affinity-job's reader, its checks
// and its drawings, which must neither crash, leak nor hang on them.
//
// The first byte chooses: bits 0-1 the first source's name, bit 2 a
// topology (the text up to the first form feed), bit 3 an expected number
// of tasks (the next four bytes), bit 4 a source for each part between
// form feeds (else one source, form feeds and all), bit 5 a read error at
// each source's end, bit 6 each source's first line longer by the longest
// a job prints, bit 7 a last source of many tasks.  The second byte cuts
// each source into blocks: 0 one block and an empty one, else blocks of
// its square, 1 to 65025 bytes, so that lines are cut everywhere and lines
// past the longest arrive whole too; with the source's place, it also
// chooses whether a source is a file or the run form's launcher's output
// or error.
#include "job.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// No number, a task's, a number in the folder alone, a number past a long.
constexpr std::string_view names[] = {"standard input", "out.3", "node7/err", "job.o1.99999999999999999999"};

// REST's text up to its first form feed, which neither lstopo nor a job
// prints, and which REST then leaves behind, form feed and all.
std::string_view part(std::string_view &rest)
{
	std::string_view text = rest.substr(0, rest.find('\f'));
	rest.remove_prefix(std::min(rest.size(), text.size() + 1));
	return text;
}

// Tasks 0 to 511, then 67000: their index, which holds numbers up to 65536
// and 4 more a task, grows past the numbers it kept apart until then.
const std::string &many_tasks()
{
	static const std::string lines = [] {
		std::string text;
		for (int task = 0; task < 512; ++task)
			text += std::to_string(task) + ": running on CPU 0\n";
		return text + "67000: running on CPU 0\n";
	}();
	return lines;
}

void source(job::Reader &reader, std::string_view name, job::Reader::From from, std::string_view text, size_t block,
	    bool failed)
{
	reader.begin(std::string(name), from);
	if (block == 0) {
		reader.bytes(text);
		reader.bytes("");
	}
	for (size_t at = 0; block != 0 && at < text.size(); at += block * block)
		reader.bytes(text.substr(at, block * block));
	reader.end(failed ? "Input/output error" : "");
}

} // namespace

// ASan keeps 256 MB of freed memory by default, which alone would pass the
// fuzzer's memory limit (-rss_limit_mb=256); a little catches a use after
// free within a run as well.  The name is ASan's, which calls it.
extern "C" const char *__asan_default_options() // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
	return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	std::string_view rest(reinterpret_cast<const char *>(data), size);
	const auto options = static_cast<unsigned char>(rest[0]);
	const auto block = static_cast<size_t>(static_cast<unsigned char>(rest[1]));
	const bool failed = (options & 32) != 0;
	rest.remove_prefix(2);

	std::optional<long> expected;
	if ((options & 8) != 0 && rest.size() >= 4) {
		uint32_t count = 0;
		for (size_t k = 0; k < 4; ++k)
			count = count << 8 | static_cast<unsigned char>(rest[k]);
		// As --tasks takes it: a whole number, 1 or more.
		expected = 1 + static_cast<long>(count);
		rest.remove_prefix(4);
	}
	job::Topology topology;
	std::string error;
	// The command stops at a topology it cannot read; here the job is read
	// as without --topology.
	if ((options & 4) != 0 && !topology.read(part(rest), error))
		topology = job::Topology();

	job::Reader reader(topology);
	for (size_t k = 0; k == 0 || !rest.empty(); ++k) {
		std::string_view text = (options & 16) != 0 ? part(rest) : std::exchange(rest, {});
		// A line of exactly the longest where the text starts with its end.
		const std::string longer = (options & 64) != 0 ? std::string(job::longest_line, '.').append(text) : "";
		// A file, or the run form's launcher's output or error.
		const auto from = static_cast<job::Reader::From>((block + k) % 3);
		source(reader, names[(options + k) % 4], from, (options & 64) != 0 ? longer : text, block, failed);
	}
	if ((options & 128) != 0)
		source(reader, "many", job::Reader::From::file, many_tasks(), block, failed);

	const job::Job &job = reader.job();
	// Each task is where its number finds it, in the order of the numbers.
	std::vector<const job::Task *> tasks;
	job.tasks.each([&](const job::Task &task) { tasks.push_back(&task); });
	for (size_t k = 0; k < tasks.size(); ++k)
		if (job.tasks.find(tasks[k]->number) != tasks[k] || (k > 0 && tasks[k - 1]->number >= tasks[k]->number))
			std::abort();
	if (tasks.size() != job.tasks.size())
		std::abort();
	const job::Report report = job::check(job, expected, topology);
	for (const job::Fault &fault : report.faults)
		fault.line();
	for (const job::Shared &shared : report.shared)
		shared.line();
	job::summary(report);
	job::map(job);
	job::svg(job);
	job::json_report(job, report);
	return 0;
}
