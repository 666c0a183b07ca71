// SPDX-License-Identifier: MIT
// Runs the built program from outside and checks its exact bytes, its
// standard error and its exit status.

#include "spawn.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr const char *program = AFFINITY_BIN;
constexpr const char *fake_platform = FAKE_PLATFORM_BIN;
constexpr std::string_view libc = AFFINITY_LIBC; // the C library the program links
const bool sanitized = AFFINITY_SANITIZED;

// Why the tracing launcher cannot be used here, or nullptr where it can.
const char *untraced()
{
	if (emulated())
		return "under a user-mode emulator the tracing launcher would trace the emulator, "
		       "not the program";
	if (*fake_platform == '\0')
		return "the tracing launcher knows the system calls of x86-64 and i386 only";
	return nullptr;
}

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
				  "000000000000 000000000001\n"},
			// The edges of a byte and of a 32-bit word, where a
			// mistake of byte order or word size shows.
			FixedMask{"byte_edge", {7, 8},
				  "000000011000 000000000000\n"
				  "000000000000 000000000000\n"},
			FixedMask{"word_edges", {0, 7, 8, 31, 32, 47},
				  "100000011000 000000000000\n"
				  "000000011000 000000000001\n"}),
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
};

// The sizes of the program's affinity queries, from the launcher's log.
std::vector<std::size_t> query_sizes(const std::string &log)
{
	std::vector<std::size_t> sizes;
	for (const std::string &line : logged(log, "sched_getaffinity"))
		sizes.push_back(std::stoul(line.substr(line.find("size=") + 5)));
	return sizes;
}

class FakeMask : public testing::TestWithParam<FakeCase> {};

// What users and the kernel see: the exact rows, or only the first line
// where the kernel never answers; a first query of one 128-byte set, as
// the program's contract says; and a bounded number of queries however
// the kernel refuses.
TEST_P(FakeMask, ReportsWhatTheKernelAnswers)
{
	if (const char *why = untraced())
		GTEST_SKIP() << why;
	const FakeCase &c = GetParam();
	std::string log = temp_path(c.name);
	std::vector<std::string> argv{fake_platform, "--log", log};
	argv.insert(argv.end(), c.fake.begin(), c.fake.end());
	argv.insert(argv.end(), {"--", program});
	int cpu = allowed_cpus().front();

	Outcome run = spawn({argv, {cpu}});
	expect_clean(run);
	EXPECT_EQ(run.out, cpu_line(cpu) + (c.rows ? std::string("CPU affinity found: \n") + c.rows : ""));

	std::vector<std::size_t> sizes = query_sizes(log);
	ASSERT_FALSE(sizes.empty());
	EXPECT_EQ(sizes.front(), 128U); // one cpu_set_t: 1024 CPUs
	EXPECT_LE(sizes.size(), 16U) << testing::PrintToString(sizes);
}

INSTANTIATE_TEST_SUITE_P(
	Kernels, FakeMask,
	testing::Values(
		FakeCase{"edges_of_both_rows", {"--mask", "23,24,35,36,47,48"},
			 "000000000000 000000000001\n"
			 "100000000001 100000000001\n"},
		FakeCase{"word_edges", {"--mask", "0,7,8,31,32,47,63"},
			 "100000011000 000000000000\n"
			 "000000011000 000000000001\n"},
		FakeCase{"first_64", {"--mask", "0-63"},
			 "111111111111 111111111111\n"
			 "111111111111 111111111111\n"},
		FakeCase{"only_above_47", {"--mask", "48-1023"},
			 "000000000000 000000000000\n"
			 "000000000000 000000000000\n"},
		FakeCase{"possible_2048", {"--possible", "2048", "--mask", "0-3,1500,2047"},
			 "111100000000 000000000000\n"
			 "000000000000 000000000000\n"},
		FakeCase{"possible_8192", {"--possible", "8192", "--mask", "12,35,8191"},
			 "000000000000 100000000000\n"
			 "000000000001 000000000000\n"},
		FakeCase{"no_such_process", {"--errno", std::to_string(ESRCH)}, nullptr},
		FakeCase{"bad_address", {"--errno", std::to_string(EFAULT)}, nullptr},
		FakeCase{"refused_at_every_size", {"--errno", std::to_string(EINVAL)}, nullptr},
		FakeCase{"more_possible_than_any_size", {"--possible", "100000", "--mask", "0"}, nullptr}),
	[](const auto &param) { return std::string(param.param.name); });

TEST(CurrentCpu, UnknownCpuIsPrintedAsMinusOne)
{
	if (const char *why = untraced())
		GTEST_SKIP() << why;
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

TEST(Destinations, FileAndPipeGetTheSameBytes)
{
	int cpu = allowed_cpus().front();
	for (Output output : {Output::pipe, Output::file}) {
		Outcome run = spawn({{program}, {cpu}, output});
		expect_clean(run);
		EXPECT_EQ(run.out, cpu_line(cpu) + rows({cpu}));
	}
}

// Every line leaves in a write of its own, whatever the destination.
TEST(Destinations, EachLineLeavesInAWriteOfItsOwn)
{
	if (const char *why = untraced())
		GTEST_SKIP() << why;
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
		ASSERT_EQ(run.out.rfind("running on CPU ", 0), 0U) << run.out;
	}
}

// A check of the harness, not of the program: what the program holds when
// it starts, as the tracing launcher sees it at exec, is the standard
// descriptors only, none of the harness's, so no test result hangs on one.
TEST(Harness, ProgramStartsWithTheStandardDescriptorsOnly)
{
	if (const char *why = untraced())
		GTEST_SKIP() << why;
	const std::vector<std::pair<Output, std::vector<std::string>>> cases{
		{Output::pipe, {"fd 0", "fd 1", "fd 2"}},
		{Output::file, {"fd 0", "fd 1", "fd 2"}},
		{Output::closed, {"fd 0", "fd 2"}},
	};
	for (const auto &[output, fds] : cases) {
		std::string log = temp_path("fds");
		Outcome run = spawn({{fake_platform, "--log", log, "--", program}, {}, output});
		expect_clean(run);
		EXPECT_EQ(logged(log, "fd"), fds) << "output kind " << static_cast<int>(output);
	}
}

// A check of the harness: a child that fills its error pipe before it
// writes its output is read to the end of both, and hangs no test.
TEST(Harness, ReadsOutputAndErrorTogether)
{
	if (emulated())
		GTEST_SKIP() << "the shell is this machine's, not the emulated one's";
	Outcome run = spawn({{"/bin/sh", "-c", "head -c 300000 /dev/zero >&2; echo done"}, {}});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "done\n");
	EXPECT_EQ(run.err.size(), 300000U);
}

// What a user's login shell typically passes on, with no test runner's
// variables in it, padded with one more variable to `bytes` where asked.
std::vector<std::string> environment(std::size_t bytes = 0)
{
	std::vector<std::string> env{"HOME=/home/user", "LANG=C.UTF-8", "LOGNAME=user",
				     "PATH=/usr/local/bin:/usr/bin:/bin", "PWD=/home/user",
				     "SHELL=/bin/bash", "TERM=xterm-256color", "USER=user"};
	std::size_t size = 0;
	for (const std::string &var : env)
		size += var.size() + 1;
	if (bytes > size + 8)
		env.push_back("PADDING=" + std::string(bytes - size - 9, 'x'));
	return env;
}

constexpr rlim_t small_stack = rlim_t{16} * 1024;
constexpr int stack_runs = 1000;

struct StackCase {
	const char *name;
	std::size_t env_bytes;  // 0: the plain environment above
	bool fake_8192;         // a kernel with 8192 possible CPUs
};

class SmallStack : public testing::TestWithParam<StackCase> {};

// The kernel moves the start of the stack by up to 8 KiB at random, so a
// frame that only sometimes fits shows in some runs out of many.
TEST_P(SmallStack, NeverKillsTheProgram)
{
	const StackCase &c = GetParam();
	if (emulated())
		GTEST_SKIP() << "under a user-mode emulator a stack limit applies to the emulator, "
				"not the program";
	if (sanitized)
		GTEST_SKIP() << "a sanitized build is not what users run, and runs too slowly for "
			     << stack_runs << " runs";
	if (libc == "glibc" && c.env_bytes >= 4096)
		GTEST_SKIP() << "glibc's own static start-up overflows a 16 KiB stack with a 4 KiB "
				"environment in a few runs in a hundred, a program that does nothing too";
	int cpu = allowed_cpus().front();
	Spawn how{{program}, {cpu}, Output::pipe, environment(c.env_bytes), {{RLIMIT_STACK, small_stack}}};
	std::string expected = cpu_line(cpu) + rows({cpu});
	if (c.fake_8192) {
		how.argv = {fake_platform, "--stack", std::to_string(small_stack), "--possible", "8192",
			    "--mask", "0-3,8191", "--", program};
		how.limits.clear();
		expected = cpu_line(cpu) + rows({0, 1, 2, 3});
	}
	for (int round = 0; round < stack_runs; ++round) {
		Outcome run = spawn(how);
		ASSERT_FALSE(WIFSIGNALED(run.status))
			<< "run " << round << " killed by signal " << WTERMSIG(run.status);
		expect_clean(run);
		ASSERT_EQ(run.out, expected) << "run " << round;
	}
}

INSTANTIATE_TEST_SUITE_P(Limits, SmallStack,
			 testing::Values(StackCase{"plain_environment", 0, false},
					 StackCase{"environment_of_4_KiB", 4096, false},
					 StackCase{"kernel_with_8192_cpus", 0, true}),
			 [](const auto &param) { return std::string(param.param.name); });

// A write past the file-size limit fails like any other output error: what
// fitted stays in the file, and the program is not killed for the rest.
TEST(Limits, FileSizeLimitKeepsWhatFitted)
{
	int cpu = allowed_cpus().front();
	std::string expected = cpu_line(cpu) + rows({cpu});
	for (rlim_t limit : {rlim_t{0}, rlim_t{40}}) {
		for (Output output : {Output::file, Output::pipe}) {
			Outcome run = spawn({{program}, {cpu}, output, std::nullopt, {{RLIMIT_FSIZE, limit}}});
			ASSERT_FALSE(WIFSIGNALED(run.status))
				<< "limit " << limit << ": killed by signal " << WTERMSIG(run.status);
			expect_clean(run);
			// A pipe is not a file: the limit does not reach it.
			EXPECT_EQ(run.out, output == Output::file ? expected.substr(0, limit) : expected)
				<< "limit " << limit;
		}
	}
}

} // namespace
