// SPDX-License-Identifier: MIT
// libFuzzer's target: any bytes through affinity-job's reader, its checks
// and its drawings, which must neither crash, leak nor hang on them.
//
// The first byte chooses: bits 0-1 the first source's name, bit 2 a
// topology (the text up to the first form feed), bit 3 an expected number
// of tasks (the next four bytes), bit 4 a source for each part between
// form feeds (else one source, form feeds and all), bit 5 a read error at
// each source's end.  The byte after it cuts each source into blocks: 0 one block and an
// empty one, else blocks of its square, 1 to 65025 bytes, so that lines
// are cut everywhere and lines past the longest arrive whole too.
#include "job.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

// No task's name, a task's, a name without a number, and a number in a path.
constexpr std::string_view names[] = {"standard input", "out.3", "err", "node7/job.o4001.12"};

// REST's text up to its first form feed, which neither lstopo nor a job
// prints, and which REST then leaves behind, form feed and all.
std::string_view part(std::string_view &rest)
{
	std::string_view text = rest.substr(0, rest.find('\f'));
	rest.remove_prefix(std::min(rest.size(), text.size() + 1));
	return text;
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
	for (size_t source = 0; source == 0 || !rest.empty(); ++source) {
		std::string_view text = (options & 16) != 0 ? part(rest) : std::exchange(rest, {});
		reader.begin(std::string(names[(options + source) % 4]));
		if (block == 0) {
			reader.bytes(text);
			reader.bytes("");
		}
		for (size_t at = 0; block != 0 && at < text.size(); at += block * block)
			reader.bytes(text.substr(at, block * block));
		reader.end((options & 32) != 0 ? "Input/output error" : "");
	}

	const job::Job &job = reader.job();
	const job::Report report = job::check(job, expected, topology);
	job::summary(report);
	job::map(job);
	job::svg(job);
	return 0;
}
