// Runs the built program from outside and checks its exact bytes, its
// standard error and its exit status.

#include "spawn.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const std::string program = AFFINITY_BIN;
const std::string fake_platform = FAKE_PLATFORM_BIN;

// The two rows for an allowed set, built position by position.
std::string rows(const std::vector<int> &cpus)
{
	std::string digits(48, '0');
	for (int cpu : cpus)
		if (cpu < 48)
			digits[static_cast<std::size_t>(cpu)] = '1';
	return "CPU affinity found: \n" + digits.substr(0, 12) + " " + digits.substr(12, 12) + "\n" +
	       digits.substr(24, 12) + " " + digits.substr(36, 12) + "\n";
}

// A file name no other run of the suite uses at the same time.
std::string temp_path(const std::string &name)
{
	return testing::TempDir() + "affinity_" + std::to_string(getpid()) + "_" + name + ".log";
}

std::string cpu_line(int cpu)
{
	return "running on CPU " + std::to_string(cpu) + "\n";
}

bool allowed(const std::vector<int> &cpus)
{
	std::vector<int> mine = allowed_cpus();
	return std::all_of(cpus.begin(), cpus.end(), [&](int cpu) {
		return std::find(mine.begin(), mine.end(), cpu) != mine.end();
	});
}

// The outcome every run must have, whatever it printed.
void expect_clean(const Outcome &run)
{
	EXPECT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
	EXPECT_EQ(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, 0);
	EXPECT_EQ(run.err, "");
}

// The lines of the launcher's log that begin with `kind`, then removes it.
std::vector<std::string> logged(const std::string &path, const std::string &kind)
{
	std::ifstream log(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(log, line);)
		if (line.rfind(kind + " ", 0) == 0)
			lines.push_back(line);
	std::remove(path.c_str());
	return lines;
}

// Splits a report into its first line and the rest.
std::pair<std::string, std::string> split_first(const std::string &out)
{
	std::size_t end = out.find('\n');
	if (end == std::string::npos)
		return {out, ""};
	return {out.substr(0, end + 1), out.substr(end + 1)};
}

// The first line names a CPU of the set the program ran on.
void expect_cpu_line_in(const std::string &line, const std::vector<int> &cpus)
{
	bool named = std::any_of(cpus.begin(), cpus.end(), [&](int cpu) { return line == cpu_line(cpu); });
	EXPECT_TRUE(named) << "first line: " << line;
}

TEST(RealMask, EachSingleCpuNamesItselfAndShowsOneDigit)
{
	for (int cpu : allowed_cpus()) {
		Outcome run = spawn({{program}, {cpu}});
		expect_clean(run);
		EXPECT_EQ(run.out, cpu_line(cpu) + rows({cpu})) << "pinned to CPU " << cpu;
	}
}

struct FixedMask {
	const char *name;
	std::vector<int> cpus;
	const char *rows;
};

class RealFixedMask : public testing::TestWithParam<FixedMask> {};

TEST_P(RealFixedMask, RowsShowExactlyTheseCpus)
{
	const FixedMask &mask = GetParam();
	if (!allowed(mask.cpus))
		GTEST_SKIP() << "this machine does not give the test all of CPUs "
			     << testing::PrintToString(mask.cpus);
	Outcome run = spawn({{program}, mask.cpus});
	expect_clean(run);
	auto [line, rest] = split_first(run.out);
	expect_cpu_line_in(line, mask.cpus);
	EXPECT_EQ(rest, std::string("CPU affinity found: \n") + mask.rows);
}

INSTANTIATE_TEST_SUITE_P(
	Masks, RealFixedMask,
	testing::Values(FixedMask{"first_four", {0, 1, 2, 3},
				  "111100000000 000000000000\n"
				  "000000000000 000000000000\n"},
			FixedMask{"either_side_of_the_space", {11, 12},
				  "000000000001 100000000000\n"
				  "000000000000 000000000000\n"},
			FixedMask{"first_and_last", {0, 47},
				  "100000000000 000000000000\n"
				  "000000000000 000000000001\n"}),
	[](const auto &param) { return std::string(param.param.name); });

TEST(RealMask, InheritedMaskIsShownWhole)
{
	std::vector<int> mine = allowed_cpus();
	Outcome run = spawn({{program}, {}});
	expect_clean(run);
	auto [line, rest] = split_first(run.out);
	expect_cpu_line_in(line, mine);
	EXPECT_EQ(rest, rows(mine));
}

// Masks and kernels no test machine has, answered by the tracing launcher.
struct FakeCase {
	const char *name;
	std::vector<std::string> fake;
	const char *rows; // nullptr: the query fails and no rows are printed
	std::size_t queries; // how many affinity queries the program makes
};

class FakeMask : public testing::TestWithParam<FakeCase> {};

TEST_P(FakeMask, ReportsWhatTheKernelAnswers)
{
	const FakeCase &c = GetParam();
	std::string log = temp_path(c.name);
	std::vector<std::string> argv{fake_platform, "--log", log};
	argv.insert(argv.end(), c.fake.begin(), c.fake.end());
	argv.insert(argv.end(), {"--", program});
	int cpu = allowed_cpus().front();

	Outcome run = spawn({argv, {cpu}});
	expect_clean(run);
	EXPECT_EQ(run.out, cpu_line(cpu) + (c.rows ? std::string("CPU affinity found: \n") + c.rows : ""));

	std::vector<std::string> queries = logged(log, "sched_getaffinity");
	ASSERT_EQ(queries.size(), c.queries) << testing::PrintToString(queries);
	EXPECT_EQ(queries.front().rfind("sched_getaffinity size=128 ", 0), 0u) << queries.front();
}

INSTANTIATE_TEST_SUITE_P(
	Kernels, FakeMask,
	testing::Values(
		FakeCase{"edges_of_both_rows", {"--mask", "23,24,35,36,47,48"},
			 "000000000000 000000000001\n"
			 "100000000001 100000000001\n", 1},
		FakeCase{"first_64", {"--mask", "0-63"},
			 "111111111111 111111111111\n"
			 "111111111111 111111111111\n", 1},
		FakeCase{"only_above_47", {"--mask", "48-1023"},
			 "000000000000 000000000000\n"
			 "000000000000 000000000000\n", 1},
		// 128, then 256 bytes: the first is refused, the second answered.
		FakeCase{"possible_2048", {"--possible", "2048", "--mask", "0-3,1500,2047"},
			 "111100000000 000000000000\n"
			 "000000000000 000000000000\n", 2},
		FakeCase{"possible_8192", {"--possible", "8192", "--mask", "12,35,8191"},
			 "000000000000 100000000000\n"
			 "000000000001 000000000000\n", 4},
		FakeCase{"no_such_process", {"--errno", std::to_string(ESRCH)}, nullptr, 1},
		FakeCase{"bad_address", {"--errno", std::to_string(EFAULT)}, nullptr, 1},
		FakeCase{"refused_at_every_size", {"--errno", std::to_string(EINVAL)}, nullptr, 7},
		FakeCase{"more_possible_than_any_size", {"--possible", "100000", "--mask", "0"}, nullptr, 7}),
	[](const auto &param) { return std::string(param.param.name); });

TEST(CurrentCpu, UnknownCpuIsPrintedAsMinusOne)
{
	int cpu = allowed_cpus().front();
	Outcome run = spawn({{fake_platform, "--no-cpu", "--", program}, {cpu}});
	expect_clean(run);
	EXPECT_EQ(run.out, "running on CPU -1\n" + rows({cpu}));
}

std::vector<std::string> with_args(std::vector<std::string> args)
{
	args.insert(args.begin(), program);
	return args;
}

TEST(Arguments, AreIgnored)
{
	const std::vector<std::vector<std::string>> cases{
		{},
		{"--help"},
		{"-h", "--version", "-"},
		{""},
		{"\xff\xfe\x80 not UTF-8"},
		{std::string(100000, 'x')},
		std::vector<std::string>(5000, "arg"),
	};
	int cpu = allowed_cpus().back();
	for (const auto &args : cases) {
		Outcome run = spawn({with_args(args), {cpu}});
		expect_clean(run);
		EXPECT_EQ(run.out, cpu_line(cpu) + rows({cpu})) << args.size() << " arguments";
	}
}

// Every line leaves in a write of its own, whatever the destination.
TEST(Destinations, FileAndPipeGetTheSameBytesALineAtATime)
{
	int cpu = allowed_cpus().front();
	std::string expected = cpu_line(cpu) + rows({cpu});
	std::vector<std::string> writes;
	std::istringstream lines(expected);
	for (std::string line; std::getline(lines, line);)
		writes.push_back("write fd=1 size=" + std::to_string(line.size() + 1));

	for (Output output : {Output::pipe, Output::file}) {
		std::string log = temp_path("writes");
		Outcome run = spawn({{fake_platform, "--log", log, "--", program}, {cpu}, output});
		expect_clean(run);
		EXPECT_EQ(run.out, expected);
		EXPECT_EQ(logged(log, "write"), writes);
	}
}

// Write errors are ignored and never become a signal or a message.
TEST(OutputFaults, ExitZeroSilently)
{
	for (Output output : {Output::closed, Output::full, Output::no_reader}) {
		for (int round = 0; round < 20; ++round) {
			Outcome run = spawn({{program}, {}, output});
			expect_clean(run);
			ASSERT_FALSE(WIFSIGNALED(run.status)) << "killed by signal " << WTERMSIG(run.status);
		}
	}
}

// The reader leaves after the first line, racing the later writes.
TEST(OutputFaults, ReaderLeavingEarlyIsNoFault)
{
	for (int round = 0; round < 200; ++round) {
		Outcome run = spawn({{program}, {}, Output::first_line_only});
		expect_clean(run);
		ASSERT_FALSE(WIFSIGNALED(run.status)) << "killed by signal " << WTERMSIG(run.status);
		ASSERT_EQ(run.out.rfind("running on CPU ", 0), 0u) << run.out;
	}
}

} // namespace
