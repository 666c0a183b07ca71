// SPDX-License-Identifier: MIT
// affinity-job's parts, each a table of small inputs: the numbers, lists
// and masks launchers write, the topology, the tasks, each line form the
// reader knows, and each fault check() names.  A case names itself when
// it fails, and every case runs.
#include "job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace job;

// The digits come from numeric_limits, so the cases that need the largest long stay at its edge
// whatever width the platform gives the type. The tables below write the largest int out as
// 2147483647 instead, which takes an int of 32 bits.
const std::string long_max = std::to_string(std::numeric_limits<long>::max());

// The lines affinity prints, each after TAG and ending in END: it ran on
// RUNNING, its rows show CPUS.
std::string printed(const std::string &tag, long long running, std::initializer_list<int> cpus,
		    const std::string &end = "\n")
{
	// One digit a CPU, so a CPU's number is its index here, and the four substr() calls below cut
	// the string at 12, 24 and 36 into two rows of two groups. CPUS {0} gives "100000000000
	// 000000000000" and then a row of zeros.
	std::string digits(row_cpus, '0');
	// The index is not checked, so a caller must keep CPUS between 0 and row_cpus - 1. RUNNING has
	// no such limit: it is written as a number, and cases pass -1 and 4294967296 through it.
	for (int cpu : cpus)
		digits[static_cast<size_t>(cpu)] = '1';
	std::string text;
	for (const std::string &line :
	     {"running on CPU " + std::to_string(running), std::string("CPU affinity found: "),
	      digits.substr(0, 12) + " " + digits.substr(12, 12), digits.substr(24, 12) + " " + digits.substr(36)})
		text.append(tag).append(line).append(end);
	return text;
}

// srun -l's tag.
std::string tag(long task)
{
	// The number is not padded. The reader's case with "  3: " writes its tag out by hand to cover
	// a padded one.
	return std::to_string(task) + ": ";
}

// Slurm's --cpu-bind=verbose line.
std::string slurm(const std::string &node, long task, const std::string &mask)
{
	// MASK is hexadecimal without its 0x and may come in groups parted by commas. For
	// "10,00000000" the last group is bits 0 to 31, so the 1 of "10" stands for bit 4 + 32, CPU
	// 36. Node, task and mask vary; the rest of the line is fixed.
	return "cpu-bind=MASK - " + node + ", task " + std::to_string(task) + "  0 [1829]: mask 0x" + mask + " set\n";
}

// Open MPI's report that names a node and sets nothing.
std::string unbound(const std::string &node, long rank)
{
	// This gives a task its node without giving it a set, so that a test can have tasks share CPUs
	// on a known node while their rows are compared with no launcher's set.
	return "[" + node + ":01185] MCW rank " + std::to_string(rank) +
	       " is not bound (or bound to all available processors)\n";
}

// lstopo of two packages of two cores of two threads, as openmpi50/topology.
const char packages[] = R"(Machine
  Package L#0
    NUMANode L#0 (P#0)
    Core L#0
      PU L#0 (P#0)
      PU L#1 (P#1)
    Core L#1
      PU L#2 (P#2)
      PU L#3 (P#3)
  Package L#1
    NUMANode L#1 (P#1)
    Core L#2
      PU L#4 (P#4)
      PU L#5 (P#5)
    Core L#3
      PU L#6 (P#6)
      PU L#7 (P#7)
)";

// Threads of a core numbered apart, as openmpi41-threads/topology.
const char threads[] = R"(Machine (1024MB total) + Package L#0
  NUMANode L#0 (P#0 1024MB)
  Core L#0
    PU L#0 (P#0)
    PU L#1 (P#4)
  Core L#1
    PU L#2 (P#1)
    PU L#3 (P#5)
  Core L#2
    PU L#4 (P#2)
    PU L#5 (P#6)
  Core L#3
    PU L#6 (P#3)
    PU L#7 (P#7)
)";

// A topology of CPUs 0 and 1 with no cores or packages, small enough that a case can easily name
// something past it: Open MPI's third mark, PU L#2, or a task running on CPU 50.
const char two_pus[] = "PU L#0 (P#0)\nPU L#1 (P#1)\n";

// The topology TEXT holds; none where TEXT is empty.
Topology topology_of(const std::string &text)
{
	// A text that does not read is a mistake in the test's own table. ADD_FAILURE() records it and
	// goes on, which it may do in a function that returns a value; gtest's ASSERT macros return
	// nothing and so would not compile here.
	Topology topology;
	std::string error;
	// An empty text skips read(), so the result is a Topology as constructed, for which empty()
	// holds. The order of the two tests matters, as read() would otherwise be asked to find PUs in
	// nothing.
	if (!text.empty() && !topology.read(text, error))
		ADD_FAILURE() << "the test's topology does not read: " << error;
	return topology;
}

// One input of a job, such as a file or standard input. Its name is part of what is tested: the
// reader takes a task's number from a name like "out.3" and puts the name before its errors.
// Leaving out the last member gives an empty reason, which means the source was read to its end.
struct Source {
	std::string name;
	std::string text;
	std::string why{}; // why it ended early, if it did
};

// Gives the reader whole sources, one bytes() call for each, in the order listed. The begin,
// bytes, end sequence is the one it needs for every source, and a job spans them all: a binding in
// "err" and the rows in "out.0" can belong to the same task. Blocks cut within a line have a test
// of their own.
Job read(const std::vector<Source> &sources, const Topology &topology)
{
	// One reader serves all the sources, since it gathers one job. It ends with this function,
	// which is why the Job is returned by value.
	Reader reader(topology);
	for (const Source &source : sources) {
		reader.begin(source.name);
		reader.bytes(source.text);
		reader.end(source.why);
	}
	return reader.job();
}

// A job as text, a line a task and a line each error, to compare whole:
// "task 0 on node1, Slurm set 0: printed 4, CPU 0, rows 0".
std::string shown(const Job &job)
{
	// Each piece below is added only where the job holds it, so a missing piece is tested as well:
	// a task with no "set" in its text has no launcher's set. The tasks come first, by number, and
	// the errors after them, in the order the job keeps them.
	std::string text;
	job.tasks.each([&](const Task &task) {
		text += "task " + std::to_string(task.number);
		if (const std::string *node = job.node_of(task))
			text += " on " + *node;
		// The pair holds the CPUs and which launcher set them. The launcher is part of the text
		// because the checks name it in their faults.
		if (const auto *set = job.set_of(task))
			text += std::string(", ") + (set->second == Launcher::slurm ? "Slurm" : "Open MPI") + " set " +
				cpu_list(set->first);
		text += ": printed " + std::to_string(task.lines);
		if (task.running_read)
			text += ", CPU " + std::to_string(task.running);
		// A task whose other row was out of form shows "one row", which keeps it apart from a task
		// with both rows read. One good row of zeros gives "one row none".
		if (task.rows_read > 0)
			text += (task.rows_read == 2 ? ", rows " : ", one row ") + cpu_list(task.rows);
		if (const std::vector<std::string> *lines = job.out_of_form_of(task))
			for (const std::string &line : *lines)
				text += "; " + line;
		text += "\n";
	});
	for (const std::string &error : job.errors)
		text += error + "\n";
	// The count appears only where it differs from the number of errors, which keeps the usual
	// expected text short. A source with a task's number past a long in its name gives one error
	// for its four lines, so that case ends in "4 unread".
	if (job.unread != static_cast<long>(job.errors.size()))
		text += std::to_string(job.unread) + " unread\n";
	return text;
}

// Shows how the set is kept, where cpu_list() shows what it means: one CPU is written "0-0", and
// two ranges that should have been merged would appear as two. CPUs 0 and 2 give "0-0 2-2".
std::string ranges(const CpuSet &cpus)
{
	std::string text;
	for (const auto &[first, last] : cpus.ranges())
		text += (text.empty() ? "" : " ") + std::to_string(first) + "-" + std::to_string(last);
	return text;
}

// Lists, masks and numbers.

TEST(Numbers, ReadWholeOrNotAtAll)
{
	// The bytes after the digits are chosen by their values: '/' is 0x2f and ':' 0x3a, just
	// outside '0' to '9'; '?' is 0x3f, with the same upper four bits as a digit; "\xb9" is '9'
	// (0x39) with its top bit set. That last literal is written in two parts because a hex escape
	// takes in as many hex digits as follow it, and the zeros would join it.
	struct {
		std::string text;
		bool as_long;
		std::optional<long> value;
		std::string rest; // what is left; the whole text where none is read
	} const cases[] = {
		{"12abc", false, 12, "abc"},
		{"007", false, 7, ""},
		{"", false, std::nullopt, ""},
		{"x1", false, std::nullopt, "x1"},
		{"-1", false, std::nullopt, "-1"},
		{"+1", false, std::nullopt, "+1"},
		{" 1", false, std::nullopt, " 1"},
		{"2147483647", false, INT_MAX, ""},
		{"2147483648", false, std::nullopt, "2147483648"},
		{"12abc", true, 12, "abc"},
		{long_max + " ", true, std::numeric_limits<long>::max(), " "},
		{"99999999999999999999", true, std::nullopt, "99999999999999999999"},
		// Eight bytes or more are read eight at a time: each count of
		// digits, and the bytes beside '0' to '9' that end a number.
		{"5: running", true, 5, ": running"},
		{"1234567 tail", false, 1234567, " tail"},
		{"12345678 tail", false, 12345678, " tail"},
		{"1234567890", true, 1234567890, ""},
		{"0000000012", false, 12, ""},
		{"9/0000000", false, 9, "/0000000"},
		{"9:0000000", false, 9, ":0000000"},
		{"9?0000000", false, 9, "?0000000"},
		{"9\xb9" "0000000", false, 9, "\xb9" "0000000"},
		{"99@0000000", false, 99, "@0000000"},
		{"/12345678", false, std::nullopt, "/12345678"},
		{"2147483648 tail", false, std::nullopt, "2147483648 tail"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE((c.as_long ? "long " : "int ") + c.text);
		// read_number() moves this view past what it read, so it works on a copy of the case's
		// text and the view left over is the second result.
		std::string_view text = c.text;
		std::optional<long> value;
		// An int is widened to long so that both widths compare with one expected type. The width
		// still decides what is refused: 2147483648 is no int, and must come back as nothing with
		// its text untouched, not as a wrapped or shortened number.
		if (c.as_long)
			value = read_number<long>(text);
		else if (std::optional<int> number = read_number<int>(text))
			value = *number;
		EXPECT_EQ(value, c.value);
		EXPECT_EQ(text, c.rest);
	}
}

TEST(Lists, ParseList)
{
	// A list is read whole or refused whole: a trailing comma, a space, a range that runs
	// backwards or an end past an int gives nothing at all. Order and overlap are accepted and
	// vanish in the set, so "0-4,2-6" comes back as "0-6" and "5,0-2" as "0-2,5".
	struct {
		const char *list;
		const char *cpus; // nullptr: not a list
	} const cases[] = {
		{"0-2,5", "0-2,5"},
		{"3", "3"},
		{"5,0-2", "0-2,5"},
		{"0,1,2,3", "0-3"},
		{"0-4,2-6", "0-6"},
		{"2147483647", "2147483647"},
		{"", nullptr},
		{"2-1", nullptr},
		{"a", nullptr},
		{"1,", nullptr},
		{",1", nullptr},
		{"-1", nullptr},
		{"1-", nullptr},
		{"1 ", nullptr},
		{"99999999999", nullptr},
		{"0-99999999999", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("\"") + c.list + "\"");
		std::optional<CpuSet> cpus = parse_list(c.list);
		// The optional is read only where it holds a set. Otherwise both sides use the same words,
		// so a wrong refusal or a wrong acceptance shows as readable text.
		EXPECT_EQ(cpus ? cpu_list(*cpus) : "(not a list)", c.cpus ? c.cpus : "(not a list)");
	}
}

TEST(Masks, ParseMask)
{
	// The last digit holds CPUs 0 to 3, so "f0" is 4-7. The commas carry no value: "ff,00000000"
	// has 8 digits, 32 bits, below ff, which gives 32-39. The mask of 40 digits is wider than any
	// built-in integer is sure to be; its leading 8 is bit 159. "0" is a mask of no CPUs, which is
	// not the same as text that is no mask.
	struct {
		const char *hex;
		const char *cpus; // nullptr: not a mask
	} const cases[] = {
		{"1", "0"},
		{"f0", "4-7"},
		{"F0", "4-7"},
		{"aA", "1,3,5,7"},
		{"ff,00000000", "32-39"},
		{"00000000,00000001", "0"},
		{"8000000000000000000000000000000000000001", "0,159"},
		{"0", "none"},
		{"", nullptr},
		{",", nullptr},
		{"0x1", nullptr},
		{"fg", nullptr},
		{"1 ", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("\"") + c.hex + "\"");
		std::optional<CpuSet> cpus = parse_mask(c.hex);
		// An empty set is "none" and a refusal is "(not a mask)", so the case "0" cannot pass by
		// being refused.
		EXPECT_EQ(cpus ? cpu_list(*cpus) : "(not a mask)", c.cpus ? c.cpus : "(not a mask)");
	}
}

TEST(CpuSets, AddMergesWhatTouches)
{
	// Ranges include both ends, and two merge when one starts at most one past the other's end. In
	// "covering several", 1-5 touches 0 and 6 and takes in 2 and 4, which leaves the single range
	// 0-6. The cases at INT_MAX matter because there "one past the end" does not fit an int: a
	// plain last + 1 would overflow.
	struct {
		const char *name;
		std::vector<std::pair<int, int>> added;
		const char *ranges;
	} const cases[] = {
		{"adjacent", {{0, 0}, {1, 1}}, "0-1"},
		{"adjacent, the higher first", {{1, 1}, {0, 0}}, "0-1"},
		{"a gap of one stays", {{0, 0}, {2, 2}}, "0-0 2-2"},
		{"overlapping", {{0, 5}, {3, 8}}, "0-8"},
		{"inside", {{0, 9}, {3, 4}}, "0-9"},
		{"covering several", {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {1, 5}}, "0-6"},
		{"filling a gap", {{0, 1}, {3, 4}, {2, 2}}, "0-4"},
		{"out of order", {{9, 9}, {0, 0}, {5, 5}}, "0-0 5-5 9-9"},
		{"at INT_MAX", {{INT_MAX, INT_MAX}, {INT_MAX - 1, INT_MAX - 1}}, "2147483646-2147483647"},
		{"up to INT_MAX", {{0, INT_MAX}, {5, 5}, {INT_MAX, INT_MAX}}, "0-2147483647"},
		{"below INT_MAX, apart",
		 {{INT_MAX, INT_MAX}, {INT_MAX - 2, INT_MAX - 2}},
		 "2147483645-2147483645 2147483647-2147483647"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		CpuSet cpus;
		// The ranges are added one by one in the order listed, since that order is what several
		// cases are about.
		for (const auto &[first, last] : c.added)
			cpus.add(first, last);
		EXPECT_EQ(ranges(cpus), c.ranges);
	}
}

TEST(CpuSets, Contains)
{
	// The ranges go in out of order, so the lookup runs on a set that had to sort them: 0-3, 8 and
	// the two largest ints. The CPUs asked for lie on the ranges' ends and just outside them,
	// where a search is most easily off by one, and below zero, where no CPU is.
	CpuSet cpus;
	cpus.add(8, 8);
	cpus.add(0, 3);
	cpus.add(INT_MAX - 1, INT_MAX);
	struct {
		int cpu;
		bool in;
	} const cases[] = {
		{INT_MIN, false}, {-1, false}, {0, true}, {3, true}, {4, false},
		{8, true}, {9, false}, {INT_MAX - 2, false}, {INT_MAX, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("CPU " + std::to_string(c.cpu));
		EXPECT_EQ(cpus.contains(c.cpu), c.in);
	}
}

TEST(CpuSets, ListedWholeAndInRows)
{
	// The same set is listed twice, once whole and once cut to the CPUs that affinity's rows can
	// show. 45-60 becomes 45-47 there, and a set wholly past CPU 47 becomes empty.
	struct {
		const char *name;
		std::vector<std::pair<int, int>> added;
		const char *list;
		const char *rows; // in_rows(), listed
	} const cases[] = {
		{"none", {}, "none", "none"},
		{"ranges and one", {{8, 8}, {0, 3}, {45, 60}}, "0-3,8,45-60", "0-3,8,45-47"},
		{"every row", {{0, 47}}, "0-47", "0-47"},
		{"past the rows", {{48, 48}, {INT_MAX - 1, INT_MAX}}, "48,2147483646-2147483647", "none"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		CpuSet cpus;
		for (const auto &[first, last] : c.added)
			cpus.add(first, last);
		EXPECT_EQ(cpu_list(cpus), c.list);
		EXPECT_EQ(cpu_list(cpus.in_rows()), c.rows);
	}
	// The rows' own bits, the lowest first.
	EXPECT_EQ(cpu_list(RowMask((1ULL << 47) | 3)), "0-1,47");
}

TEST(Printable, QuotesTextCutShort)
{
	// The control bytes are built with their length, 6, since a string made from the literal alone
	// would stop at its zero byte. Each byte that is not printable ASCII becomes one '?', so a
	// letter of two bytes gives two. The limit of 80 counts the text and not the quotes or the
	// dots: 80 bytes stay whole, and the 81st is replaced by "...".
	struct {
		const char *name;
		std::string text;
		std::string shown;
	} const cases[] = {
		{"text", "abc", "\"abc\""},
		{"control bytes", std::string("a\tb\0c\x7f", 6), "\"a?b?c?\""},
		{"UTF-8, a byte each", "\xc3\xa9", "\"??\""},
		{"80 bytes whole", std::string(80, 'x'), "\"" + std::string(80, 'x') + "\""},
		{"81 bytes cut", std::string(81, 'x'), "\"" + std::string(80, 'x') + "...\""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(printable(c.text), c.shown);
	}
}

// The topology.

struct Objects {
	// The name as a report might spell it. Several names reach the same objects, and the cases
	// hold them to that: "package", "Package" and "socket"; "numa" and "NUMANode"; "pu" and "hwt".
	const char *type;
	// Logical numbers, the L# of lstopo, written as a list. The CPUs expected for them are P#
	// numbers, and the two differ where threads are numbered apart: core 1 of that topology has
	// PUs L#2 and L#3, which are CPUs 1 and 5.
	const char *list;
	const char *cpus; // nullptr: none
};

// One text for Topology::read() with what must follow from it. A case that expects an error leaves
// the members after it null or empty, as nothing more is asked of a topology that did not read.
struct TopologyCase {
	const char *name;
	std::string text;
	const char *error; // nullptr: it reads
	const char *all;
	std::vector<std::pair<int, int>> pus; // L#, then its CPU or -1 for none
	std::vector<Objects> objects;
};

// Declared ahead because expect_topology(), just below, calls it.
void expect_objects(const Topology &topology, const TopologyCase &c);

void expect_topology(const TopologyCase &c)
{
	SCOPED_TRACE(c.name);
	Topology topology;
	std::string error;
	// An empty text counts as read without calling read(), so the "no topology" case goes through
	// the same lines as the others and tests a Topology as constructed.
	EXPECT_EQ(c.text.empty() || topology.read(c.text, error), c.error == nullptr);
	EXPECT_EQ(error, c.error != nullptr ? c.error : "");
	// The return is needed: an error case has a null c.all, which must not be compared with a
	// string below.
	if (c.error != nullptr)
		return;
	EXPECT_EQ(topology.empty(), c.text.empty());
	EXPECT_EQ(cpu_list(topology.all()), c.all);
	expect_objects(topology, c);
}

void expect_objects(const Topology &topology, const TopologyCase &c)
{
	// Maps a logical PU to its CPU; -1 in a case stands for no such PU. Without a topology a PU's
	// number is taken as its CPU's, so 5 gives 5 in that case, whereas PU L#8 of a topology of
	// eight PUs gives nothing.
	for (const auto &[index, cpu] : c.pus) {
		SCOPED_TRACE("PU L#" + std::to_string(index));
		EXPECT_EQ(topology.pu(index), cpu < 0 ? std::nullopt : std::optional<int>(cpu));
	}
	for (const Objects &object : c.objects) {
		SCOPED_TRACE(std::string(object.type) + ":" + object.list);
		// Nothing comes back for a type the topology lacks, for text that is no list and for a
		// list that runs past the last object. "(none)" marks that, and stays apart from the
		// "none" that cpu_list() writes for an empty set.
		std::optional<CpuSet> cpus = topology.cpus(object.type, object.list);
		EXPECT_EQ(cpus ? cpu_list(*cpus) : "(none)", object.cpus ? object.cpus : "(none)");
	}
}

TEST(Topologies, Read)
{
	// NUMA nodes need the most care here. lstopo may print one beside the cores it serves and not
	// above them, as in the whole lstopo, where the node must still get its package's CPUs 0-3.
	// One printed at the head of its own line, above its PUs, must keep to those: node 1 has CPU 8
	// and not 0. A list such as 0-9999999 is refused whole where there is a topology, even though
	// its first objects exist.
	const TopologyCase cases[] = {
		{"lstopo whole",
		 packages,
		 nullptr,
		 "0-7",
		 {{0, 0}, {5, 5}, {8, -1}},
		 {{"package", "0", "0-3"},
		  {"Package", "1", "4-7"},
		  {"socket", "0-1", "0-7"},
		  {"core", "0-1", "0-3"},
		  {"core", "1,3", "2-3,6-7"},
		  {"numa", "1", "4-7"},
		  {"NUMANode", "0", "0-3"},
		  {"pu", "5", "5"},
		  {"hwt", "6-7", "6-7"},
		  {"core", "0-9999999", nullptr},
		  {"pu", "0-9999999", nullptr},
		  {"pu", "8", nullptr},
		  {"l3cache", "0", nullptr},
		  {"core", "x", nullptr}}},
		{"threads numbered apart",
		 threads,
		 nullptr,
		 "0-7",
		 {{0, 0}, {1, 4}, {2, 1}, {7, 7}},
		 {{"core", "1", "1,5"}, {"pu", "0-1", "0,4"}, {"numa", "0", "0-7"}, {"package", "0", "0-7"}}},
		{"caches on a line of objects",
		 "Machine (24GB total)\n"
		 "  Package L#0\n"
		 "    NUMANode L#0 (P#0 24GB)\n"
		 "    L3 L#0 (32MB)\n"
		 "      L2 L#0 (1024KB) + L1d L#0 (48KB) + L1i L#0 (32KB) + Core L#0 + PU L#0 (P#0)\n"
		 "      L2 L#1 (1024KB) + L1d L#1 (48KB) + L1i L#1 (32KB) + Core L#1 + PU L#1 (P#1)\n",
		 nullptr,
		 "0-1",
		 {{1, 1}},
		 {{"l3cache", "0", "0-1"}, {"l2cache", "1", "1"}, {"core", "0", "0"}, {"numa", "0", "0-1"}}},
		{"a NUMA node above its PUs keeps its own",
		 "NUMANode L#0 (P#0 8GB) + Package L#0\n"
		 "  Core L#0 + PU L#0 (P#0)\n"
		 "NUMANode L#1 (P#1 8GB) + Package L#1\n"
		 "  Core L#1 + PU L#1 (P#8)\n",
		 nullptr,
		 "0,8",
		 {{1, 8}},
		 {{"numa", "0", "0"}, {"numa", "1", "8"}, {"package", "1", "8"}}},
		// hwloc 2 on a machine of several packages and one NUMA node.
		{"a NUMA node of the whole machine",
		 "Machine (3919MB total)\n"
		 "  NUMANode L#0 (P#0 3919MB)\n"
		 "  Package L#0 + L3 L#0 (16MB) + Core L#0 + PU L#0 (P#0)\n"
		 "  Package L#1 + L3 L#1 (16MB) + Core L#1 + PU L#1 (P#1)\n",
		 nullptr,
		 "0-1",
		 {{1, 1}},
		 {{"numa", "0", "0-1"}, {"package", "1", "1"}}},
		{"--only pu",
		 "PU L#0 (P#0)\nPU L#1 (P#2)\nPU L#2 (P#1)\n",
		 nullptr,
		 "0-2",
		 {{1, 2}, {2, 1}, {3, -1}},
		 {{"pu", "1-2", "1-2"}, {"core", "0", nullptr}}},
		{"no topology",
		 "",
		 nullptr,
		 "none",
		 {{5, 5}},
		 {{"pu", "0-9999999", "0-9999999"}, {"core", "0", nullptr}}},
		{"a PU without its CPU", "Core L#0 + PU L#0\n", "a PU without its CPU: \"PU L#0\"", nullptr, {}, {}},
		{"no PU",
		 "Machine (1GB)\n  Package L#0\n",
		 "no PU, as lstopo prints one (\"PU L#0 (P#0)\")",
		 nullptr,
		 {},
		 {}},
		{"not lstopo's", "hello\n", "no PU, as lstopo prints one (\"PU L#0 (P#0)\")", nullptr, {}, {}},
	};
	for (const TopologyCase &c : cases)
		expect_topology(c);
}

// The tasks.

struct TasksCase {
	// A case's numbers are asked for in this order, repeats included, because where a task is kept
	// can depend on which numbers came before it. The absent one must not be among them; it mostly
	// lies next to a number that is, so that a lookup that lands beside its place is caught.
	const char *name;
	std::vector<long> numbers;
	long absent;
};

// Each number's task counts a line each time its number comes: the
// tasks are one a number, in its order, each found by its number.
void expect_tasks(const TasksCase &c)
{
	SCOPED_TRACE(c.name);
	Tasks tasks;
	// The plain model to compare with: a std::map keeps one count for each number and walks in
	// rising order, which is what Tasks has to match. For {3, 3, 3} both must give "3:3".
	std::map<long, long> lines;
	for (long number : c.numbers) {
		++tasks.at(number).lines;
		++lines[number];
	}
	// Takes a pointer so that a task find() misses shows as "(none)" in the comparison and is not
	// read through a null pointer.
	auto listed = [](const Task *task) {
		return task != nullptr ? std::to_string(task->number) + ":" + std::to_string(task->lines) + " "
				       : "(none) ";
	};
	std::string wanted;
	std::string found;
	for (const auto &[number, count] : lines) {
		wanted += std::to_string(number) + ":" + std::to_string(count) + " ";
		// The numbers are looked up in the model's order, so the same expected text serves for the
		// lookups here and for the walk by each() below. The two can fail apart, and so have a
		// string each.
		found += listed(tasks.find(number));
	}
	std::string ordered;
	tasks.each([&](const Task &task) { ordered += listed(&task); });
	EXPECT_EQ(tasks.size(), lines.size());
	EXPECT_EQ(ordered, wanted);
	EXPECT_EQ(found, wanted);
	EXPECT_EQ(tasks.find(c.absent), nullptr);
	// A negative number is no task's, and find() has to answer so without using it as an index.
	EXPECT_EQ(tasks.find(-1), nullptr);
}

TEST(Tasks, OneEachNumberInOrder)
{
	// The first number lies past the index while there are few tasks. By the limit the fuzz target
	// gives, 65536 and 4 more a task, one task allows up to 65540, while 1200 allow up to 70336,
	// so 70000 then falls inside. Asking for it again must reach the same task, with a count of 2,
	// and not make a second one.
	std::vector<long> grown = {70000};
	for (long number = 0; number < 1200; ++number)
		grown.push_back(number);
	// By now the index reaches 70000, which moves into it from the map.
	grown.push_back(70000);
	const TasksCase cases[] = {
		{"one large number", {9999999}, 0},
		{"the same number again", {3, 3, 3}, 4},
		{"out of order", {5, 0, 9999999, 2}, 1},
		{"either side of a block's edges, each twice", {1024, 1023, 2047, 2048, 0, 1024, 1023, 2047, 2048, 0}, 1025},
		{"the largest long", {std::numeric_limits<long>::max(), 0}, 1},
		{"a number past the index, then inside it", grown, 1200},
	};
	for (const TasksCase &c : cases)
		expect_tasks(c);
}

// Texts that differ only in their length, their last byte or a byte
// of their first eight, and enough of them to grow the table again and
// again: each is found with its own number, and none that was not added.
TEST(TextIndexes, FindEachTextAdded)
{
	// The short texts are near neighbours: "0x1" and "0x10" differ in length, "12345678" and
	// "12345679" in their last byte, "02345678" in its first. The 300 that follow agree for far
	// more than eight bytes and differ only after that, so an index that told texts apart by their
	// start would mix them up. The empty text is one like the others.
	std::vector<std::string> texts = {"", "0", "00", "0x1", "0x10", "12345678", "123456789", "12345679", "02345678"};
	for (int k = 0; k < 300; ++k)
		texts.push_back(" bound to socket 0[core " + std::to_string(k) + "[hwt 0]]: [./B]");
	TextIndex index;
	// A text's number is its place in the vector, which is complete before the first add(), so no
	// string moves while the index is in use.
	for (size_t k = 0; k < texts.size(); ++k)
		index.add(texts[k], static_cast<uint32_t>(k));
	for (size_t k = 0; k < texts.size(); ++k) {
		SCOPED_TRACE("\"" + texts[k] + "\"");
		const uint32_t *found = index.find(texts[k]);
		// ASSERT and not EXPECT, since the next line reads through the pointer. A text that is
		// missing therefore ends this test, where a wrong number lets it go on.
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(*found, k);
	}
	// Texts that come close to ones that were added: "1234567" is the start of one, "12345677"
	// differs in its last byte, and core 300 is one past the last core added.
	for (const char *absent : {"1", "0x2", "1234567", "12345677", " bound to socket 0[core 300[hwt 0]]: [./B]"})
		EXPECT_EQ(index.find(absent), nullptr) << absent;
}

// The reader.

struct ReadCase {
	// One job from its sources to its text. The sources are read in the order listed and under one
	// topology, and an empty topology means that the reader has none.
	const char *name;
	std::vector<Source> sources;
	std::string topology;
	std::string job; // as shown() shows it
};

void expect_read(const ReadCase &c)
{
	SCOPED_TRACE(c.name);
	const Topology topology = topology_of(c.topology);
	const Job job = read(c.sources, topology);
	EXPECT_EQ(shown(job), c.job);
	// The number of tasks the job reports has to agree with a walk over them, so that a caller may
	// rely on either.
	size_t visited = 0;
	job.tasks.each([&](const Task &) { ++visited; });
	EXPECT_EQ(job.tasks.size(), visited);
}

// A name without a number, so that no task can be taken from it and untagged lines have to be
// placed by other means.
const std::string in = "standard input";
// The third mark is the one set, so this report stands for PU L#2. Kept in a string because the
// error expected for it quotes the whole line.
const std::string ompi41 = "[node1:01185] MCW rank 0 bound to socket 0[core 2[hwt 0]]: [././B]";
const std::string row0 = ", rows 0\n";

TEST(Reader, LaunchersLines)
{
	// A launcher's line adds a node and perhaps a set, but is not one of the task's printed lines,
	// hence "printed 0". The task it names wins over the tag before it. In "[../BB/../..]" the
	// marks are counted without the slashes: the two Bs are PUs L#2 and L#3, which the topology of
	// threads numbered apart places on CPUs 1 and 5. Without a topology a mark's place is the CPU
	// itself.
	const ReadCase cases[] = {
		{"Slurm's verbose line",
		 {{in, "cpu-bind=MASK - node1, task  0  0 [1829]: mask 0x1 set\n" + printed(tag(0), 0, {0})}},
		 "",
		 "task 0 on node1, Slurm set 0: printed 4, CPU 0" + row0},
		{"Slurm's line behind srun -l's tag",
		 {{in, "0: cpu-bind=MAP  - node1, task  1  1 [5657]: mask 0x2 set\n"}},
		 "",
		 "task 1 on node1, Slurm set 1: printed 0\n"},
		{"Slurm's mask in groups",
		 {{in, slurm("node1", 0, "10,00000000")}},
		 "",
		 "task 0 on node1, Slurm set 36: printed 0\n"},
		{"Slurm's mask of none sets nothing",
		 {{in, slurm("node1", 0, "0")}},
		 "",
		 "task 0 on node1: printed 0\n"},
		{"Slurm's line out of form",
		 {{in, "cpu-bind=MASK - node1, task x [1]: mask 0x1 set\n"}},
		 "",
		 "standard input:1: a line of Slurm's not in the form of --cpu-bind=verbose: "
		 "\"cpu-bind=MASK - node1, task x [1]: mask 0x1 set\"\n"},
		{"Slurm's task past a long",
		 {{in, "cpu-bind=MASK - node1, task 99999999999999999999  0 [1829]: mask 0x1 set\n"}},
		 "",
		 "standard input:1: a line of Slurm's not in the form of --cpu-bind=verbose: "
		 "\"cpu-bind=MASK - node1, task 99999999999999999999  0 [1829]: mask 0x1 set\"\n"},
		{"Open MPI 4.1's report, its PUs by the topology",
		 {{in, "[1,1]<stderr>:[node1:04242] MCW rank 1 bound to socket 0[core 1[hwt 0-1]]: [../BB/../..]\n"}},
		 threads,
		 "task 1 on node1, Open MPI set 1,5: printed 0\n"},
		{"Open MPI 4.1's report without a topology",
		 {{in, "[node1:01185] MCW rank 0 bound to socket 0[core 0[hwt 0]]: [B/./.]\n"}},
		 "",
		 "task 0 on node1, Open MPI set 0: printed 0\n"},
		{"Open MPI 4.1's mark past the topology",
		 {{in, ompi41 + "\n"}},
		 two_pus,
		 "task 0 on node1: printed 0\nstandard input:1: Open MPI's report marks PU L#2, which the topology lacks: \"" +
			 ompi41 + "\"\n"},
		{"Open MPI 4.1's report marking nothing",
		 {{in, "[node1:01185] MCW rank 0 bound to socket 0[core 0[hwt 0]]: [./.]\n"}},
		 "",
		 "task 0 on node1: printed 0\nstandard input:1: Open MPI's report marks no CPU: "
		 "\"[node1:01185] MCW rank 0 bound to socket 0[core 0[hwt 0]]: [./.]\"\n"},
		{"Open MPI 5.0's report, its cores by the topology",
		 {{in, "[1,0]<stderr>: [guest:00145] Rank 0 bound to package[0][core:0-1]\n"}},
		 packages,
		 "task 0 on guest, Open MPI set 0-3: printed 0\n"},
		{"Open MPI 5.0's package",
		 {{in, "[guest:00145] Rank 1 bound to package[1]\n"}},
		 packages,
		 "task 1 on guest, Open MPI set 4-7: printed 0\n"},
		{"Open MPI 5.0's cores need a topology",
		 {{in, "[guest:00145] Rank 0 bound to package[0][core:0-1]\n"}},
		 "",
		 "task 0 on guest: printed 0\nstandard input:1: Open MPI's report names hwloc's core:0-1, which only the node's "
		 "topology tells (lstopo-no-graphics >FILE, then --topology FILE)\n"},
		{"Open MPI 5.0's threads without a topology",
		 {{in, "[guest:00145] Rank 0 bound to package[0][pu:2-3]\n"}},
		 "",
		 "task 0 on guest, Open MPI set 2-3: printed 0\n"},
		{"Open MPI 5.0's rank not bound",
		 {{in, "[guest:00145] Rank 0 is not bound (or bound to all available processors)\n"}},
		 "",
		 "task 0 on guest: printed 0\n"},
		{"Open MPI 5.0's PUs past the topology",
		 {{in, "[guest:00145] Rank 0 bound to package[0][pu:0-9999999]\n"}},
		 packages,
		 "task 0 on guest: printed 0\nstandard input:1: Open MPI's report names hwloc's pu:0-9999999, which the topology lacks\n"},
		{"Open MPI 5.0's cores past the topology",
		 {{in, "[guest:00145] Rank 0 bound to package[0][core:0-9999999]\n"}},
		 packages,
		 "task 0 on guest: printed 0\nstandard input:1: Open MPI's report names hwloc's core:0-9999999, which the topology lacks\n"},
		{"Open MPI 5.0's object the topology lacks",
		 {{in, "[guest:00145] Rank 0 bound to package[0][l3cache:0]\n"}},
		 packages,
		 "task 0 on guest: printed 0\nstandard input:1: Open MPI's report names hwloc's l3cache:0, which the topology lacks\n"},
		{"Open MPI 4.1's report without its map",
		 {{in, "[node1:01185] MCW rank 0 bound to package[0][core:1]\n"}},
		 packages,
		 "task 0 on node1: printed 0\nstandard input:1: Open MPI's report is not in the form of --report-bindings: "
		 "\"[node1:01185] MCW rank 0 bound to package[0][core:1]\"\n"},
		{"Open MPI 5.0's report naming no object",
		 {{in, "[guest:00145] Rank 1 bound to package\n"}},
		 packages,
		 "task 1 on guest: printed 0\nstandard input:1: Open MPI's report is not in the form of --report-bindings: "
		 "\"[guest:00145] Rank 1 bound to package\"\n"},
		{"Open MPI's rank past a long",
		 {{in, "[node1:01185] MCW rank 99999999999999999999 is not bound\n"}},
		 "",
		 "standard input:1: Open MPI's report names a rank past any job's: "
		 "\"[node1:01185] MCW rank 99999999999999999999 is not bound\"\n"},
	};
	// A report whose CPUs cannot be worked out still tells its task and node, so these cases
	// expect both beside the error and simply no set. Where the rank itself is past a long there
	// is no task to keep, and the error stands alone.
	for (const ReadCase &c : cases)
		expect_read(c);
}

TEST(Reader, TasksLines)
{
	// Exactly longest_line bytes, the three of the tag included, and no newline after them. It is
	// still a line to be read; one byte more would make it too long.
	const std::string cut = "0: " + std::string(longest_line - 3, 'x');
	// A file's task is the number at the end of its name, so "job.o4001.7" is task 7, and one in
	// the directory does not count. Untagged lines with no such number are task 0 when they are
	// one task's; two tasks' lines are refused, as nothing tells whose they are. 4294967296 is 2
	// to the 32nd, which would become CPU 0 if cut to 32 bits, so it must be kept as a line out of
	// form.
	const ReadCase cases[] = {
		{"srun -l's tag", {{in, printed("  3: ", 3, {3})}}, "", "task 3: printed 4, CPU 3, rows 3\n"},
		{"Open MPI 4.1's tag",
		 {{in, printed("[1,3]<stdout>:", 3, {3})}},
		 "",
		 "task 3: printed 4, CPU 3, rows 3\n"},
		{"Open MPI 5.0's tag",
		 {{in, printed("[1,3]<stdout>: ", 3, {3})}},
		 "",
		 "task 3: printed 4, CPU 3, rows 3\n"},
		{"MPICH's tag", {{in, printed("[3] ", 3, {3})}}, "", "task 3: printed 4, CPU 3, rows 3\n"},
		{"a file named by its task",
		 {{"dir/out.3", printed("", 3, {3})}},
		 "",
		 "task 3: printed 4, CPU 3, rows 3\n"},
		{"a job's file named by its task",
		 {{"job.o4001.7", printed("", 7, {7})}},
		 "",
		 "task 7: printed 4, CPU 7, rows 7\n"},
		{"a file's number past a long names no task",
		 {{"out.99999999999999999999", printed("", 0, {0})}},
		 "",
		 "out.99999999999999999999: a task's number past any job's in its name\n4 unread\n"},
		{"a number in the directory names no task",
		 {{"run2/out", printed("", 0, {0})}},
		 "",
		 "task 0: printed 4, CPU 0" + row0},
		{"untagged, one task", {{in, printed("", 0, {0})}}, "", "task 0: printed 4, CPU 0" + row0},
		{"untagged, two tasks",
		 {{in, printed("", 0, {0}) + printed("", 1, {1})}},
		 "",
		 "standard input: the lines of 2 tasks, none tagged with its task: tag them (srun -l, mpirun --tag-output, "
		 "mpiexec -prepend-rank)\n"},
		{"an untagged line of no task",
		 {{in, "hello\n"}},
		 "",
		 "standard input:1: neither a task's line nor its launcher's: \"hello\"\n"},
		{"an untagged line among tagged ones",
		 {{in, printed(tag(0), 0, {0}) + "hello\n"}},
		 "",
		 "task 0: printed 4, CPU 0, rows 0\nstandard input:5: neither a task's line nor its launcher's: \"hello\"\n"},
		{"a task's number past a long",
		 {{in, "99999999999999999999: running on CPU 0\n"}},
		 "",
		 "standard input:1: a task's number past any job's: \"99999999999999999999: running on CPU 0\"\n"},
		{"the largest task's number",
		 {{in, long_max + ": running on CPU 0\n"}},
		 "",
		 "task " + long_max + ": printed 1, CPU 0\n"},
		{"a large task's number",
		 {{in, "9999999: running on CPU 0\n"}},
		 "",
		 "task 9999999: printed 1, CPU 0\n"},
		{"a CPU past an int",
		 {{"job/out", printed(tag(0), 4294967296, {0})}},
		 "",
		 "task 0: printed 4, rows 0; line 1 is \"running on CPU 4294967296\" (job/out:1)\n"},
		{"a CPU of 12 digits",
		 {{"job/out", printed(tag(0), 999999999999, {0})}},
		 "",
		 "task 0: printed 4, rows 0; line 1 is \"running on CPU 999999999999\" (job/out:1)\n"},
		{"the largest CPU",
		 {{in, printed(tag(0), INT_MAX, {0})}},
		 "",
		 "task 0: printed 4, CPU 2147483647" + row0},
		{"no CPU", {{in, printed(tag(0), -1, {0})}}, "", "task 0: printed 4" + row0},
		{"a CPU of a leading zero",
		 {{in, "0: running on CPU 01\n"}},
		 "",
		 "task 0: printed 1; line 1 is \"running on CPU 01\" (standard input:1)\n"},
		{"a row out of form",
		 {{in,
		   "0: running on CPU 0\n0: CPU affinity found: \n0: 1000000000000 00000000000\n0: 000000000000 000000000000\n"}},
		 "",
		 "task 0: printed 4, CPU 0, one row none; line 3 is \"1000000000000 00000000000\" (standard input:3)\n"},
		{"\\r\\n endings", {{in, printed(tag(0), 0, {0}, "\r\n")}}, "", "task 0: printed 4, CPU 0" + row0},
		{"\\r\\n endings, untagged",
		 {{"out.2", printed("", 2, {2}, "\r\n")}},
		 "",
		 "task 2: printed 4, CPU 2, rows 2\n"},
		{"Slurm's line with \\r\\n",
		 {{in, "cpu-bind=MASK - node1, task  0  0 [1829]: mask 0x1 set\r\n"}},
		 "",
		 "task 0 on node1, Slurm set 0: printed 0\n"},
		{"a last line too long, with no newline",
		 {{in, std::string(longest_line + 1, 'x')}},
		 "",
		 "standard input:1: a line of more than 4096 bytes\n"},
		{"a line too long, then a task",
		 {{in, std::string(longest_line + 1, 'x') + "\n" + printed("", 0, {0})}},
		 "",
		 "task 0: printed 4, CPU 0, rows 0\nstandard input:1: a line of more than 4096 bytes\n"},
		{"a last line of 4096 bytes",
		 {{in, cut}},
		 "",
		 "task 0: printed 1; line 1 is \"" + std::string(80, 'x') + "...\" (standard input:1)\n"},
		{"not text", {{in, std::string("\177ELF\2\1\0\0", 8)}}, "", "standard input:1: not text\n"},
		{"an empty source", {{"out.0", ""}}, "", "out.0: empty\n"},
		{"a source that failed", {{"out.0", "", "Permission denied"}}, "", "out.0: Permission denied\n"},
		{"a task's lines in two sources",
		 {{"err", slurm("node1", 0, "1")}, {"out.0", printed("", 0, {0})}},
		 "",
		 "task 0 on node1, Slurm set 0: printed 4, CPU 0" + row0},
	};
	// A bad line costs no more than itself: the cases that mix one with a task's lines expect that
	// task complete as well as the error. The numbers in the errors count a source's lines from 1,
	// including the lines that could not be read.
	for (const ReadCase &c : cases)
		expect_read(c);
}

TEST(Reader, LaunchersMessagesArePassedOver)
{
	// Nothing may follow from these, even from the one that looks like a binding: the mem-bind
	// line names a node, a task and a mask, yet the job expected below has neither a node nor a
	// set.
	const char *messages[] = {
		"srun: job 3 queued and waiting for resources",
		"salloc: Granted job allocation 3",
		"sbatch: error: Batch job submission failed: Invalid account",
		"slurmstepd: error: *** STEP 3.0 ON node1 CANCELLED AT 2024-05-01T10:00:00 ***",
		"mem-bind=NONE - node1, task  0  0 [1829]: mask 0x1 set",
		"[node1:00446] plm:rsh: Warning: setpgid(456,456) failed in parent with errno=Permission denied(13)",
		"[mpiexec@node1] Launch arguments: /usr/bin/hydra_pmi_proxy",
		"[proxy:0:0@node1] got pmi command",
	};
	for (const char *message : messages) {
		SCOPED_TRACE(message);
		const std::string line = std::string(message) + "\n";
		const Topology topology;
		// First without tags: the message comes ahead of an untagged task's four lines, and must
		// neither count as a fifth nor make them look like two tasks' lines.
		EXPECT_EQ(shown(read({{in, line + printed("", 0, {0})}}, topology)), "task 0: printed 4, CPU 0" + row0);
		// Then behind the task's own tag, where a message taken for the task's output would show
		// as "printed 5".
		EXPECT_EQ(shown(read({{in, tag(0) + line + printed(tag(0), 0, {0})}}, topology)),
			  "task 0: printed 4, CPU 0" + row0);
	}
}

// Bytes arrive cut anywhere: each input reads the same cut at each byte
// and a byte at a time.
TEST(Reader, LinesCutAnywhereReadAsWhole)
{
	// One byte past the longest line, used both with a newline after it and as the end of a
	// source, where only end() can tell that the line is over.
	const std::string long_line(longest_line + 1, 'x');
	struct {
		const char *name;
		std::string text;
		std::string topology;
	} const cases[] = {
		{"Slurm's lines and srun -l's, \\r\\n",
		 slurm("node1", 0, "1") + printed(tag(0), 0, {0}, "\r\n") + "srun: done\n", ""},
		{"untagged", printed("", 0, {0}), ""},
		{"Open MPI 5.0",
		 "[1,0]<stderr>: [guest:00145] Rank 0 bound to package[0][core:0-1]\n" +
			 printed("[1,0]<stdout>: ", 1, {0, 1, 2, 3}),
		 packages},
		{"lines too long", long_line + "\n" + printed(tag(0), 0, {0}) + long_line, ""},
		{"a last line of 4096 bytes", printed("[2] ", 2, {2}) + std::string(longest_line, 'y'), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Topology topology = topology_of(c.topology);
		// The text read in one block is the measure for the cuts. This test therefore shows that
		// cutting changes nothing, and leaves it to the tables above to show that the reading is
		// right.
		const std::string whole = shown(read({{in, c.text}}, topology));
		// Both ends are included, so the first and last cuts give the reader an empty block,
		// before the text and after it. Other cuts fall inside tags, between "\r" and "\n" and at
		// the limit of a long line. Each cut gets a new Reader, as a job's tasks and errors add up
		// within one.
		for (size_t cut = 0; cut <= c.text.size(); ++cut) {
			Reader reader(topology);
			reader.begin(in);
			reader.bytes(std::string_view(c.text).substr(0, cut));
			reader.bytes(std::string_view(c.text).substr(cut));
			reader.end();
			const std::string cut_job = shown(reader.job());
			EXPECT_EQ(cut_job, whole) << "cut at byte " << cut;
			if (cut_job != whole)
				break; // one cut shows it; the next thousands would only repeat it
		}
		Reader reader(topology);
		reader.begin(in);
		// The view is of the loop's own variable, which is gone after the call, so a reader that
		// kept the view and not the byte would fail here. A line now arrives in as many pieces as
		// it has bytes.
		for (char byte : c.text)
			reader.bytes(std::string_view(&byte, 1));
		reader.end();
		EXPECT_EQ(shown(reader.job()), whole) << "a byte at a time";
	}
}

// The checks.

// Tasks FIRST to LAST, srun -l's tags, each on the CPU of its number.
std::string tasks_printed(long first, long last)
{
	// LAST is included. The row's CPU is taken modulo row_cpus to stay within what printed() can
	// index, so from task 48 on the running CPU would lie past the rows while the row shows CPU 0
	// again. The cases below stay under that.
	std::string text;
	for (long task = first; task <= last; ++task)
		text += printed(tag(task), task, {static_cast<int>(task % row_cpus)});
	return text;
}

TEST(Check, EachFault)
{
	// Tasks share a CPU only on a node that is known and the same for both: CPU 0 on node1 and on
	// node2 is no sharing, nor is it where no node is named. The mask 1000000000000 has 12 zeros
	// of 4 bits below its 1, so it is CPU 48, the first one the rows cannot show; its rows are
	// rightly empty, and the running CPU is compared with the set instead.
	struct {
		const char *name;
		std::string text;
		// The number of tasks the job was started with, as --tasks gives it. With 100 expected and
		// tasks 0 to 7 seen, the missing ones are a single fault, "tasks 8-99", so a hundred
		// million expected tasks need no more text than a few. Without it the tasks seen are the
		// total, and a gap in their numbers is no fault.
		std::optional<long> expected;
		std::string topology;
		std::string report; // the faults, the CPUs shared, the summary
	} const cases[] = {
		{"a clean job",
		 slurm("node1", 0, "1") + slurm("node2", 1, "1") + printed(tag(0), 0, {0}) + printed(tag(1), 0, {0}),
		 std::nullopt, "", "2 tasks, 2 nodes, 0 faults, 0 CPUs shared\n"},
		{"a task that printed nothing",
		 slurm("node1", 0, "1") + slurm("node1", 1, "2") + printed(tag(0), 0, {0}), std::nullopt, "",
		 "task 1 on node1: printed nothing\n2 tasks, 1 node, 1 fault, 0 CPUs shared\n"},
		{"too few lines", "0: running on CPU 0\n0: CPU affinity found: \n0: 100000000000 000000000000\n",
		 std::nullopt, "", "task 0: printed 3 lines, not 4\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"one line", "0: running on CPU 0\n", std::nullopt, "",
		 "task 0: printed 1 line, not 4\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"too many lines", printed(tag(0), 0, {0}) + "0: 100000000000 000000000000\n", std::nullopt, "",
		 "task 0: printed 5 lines, not 4\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"a line out of form",
		 "0: running on CPU 0\n0: CPU affinity found:\n0: 100000000000 000000000000\n0: 000000000000 000000000000\n",
		 std::nullopt, "",
		 "task 0: line 2 is \"CPU affinity found:\" (standard input:2)\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"a CPU past an int", printed(tag(0), 4294967296, {0}), std::nullopt, "",
		 "task 0: line 1 is \"running on CPU 4294967296\" (standard input:1)\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"rows other than Slurm set", slurm("node1", 0, "1") + printed(tag(0), 1, {1}), std::nullopt, "",
		 "task 0 on node1: rows show CPUs 1, Slurm set 0\n1 task, 1 node, 1 fault, 0 CPUs shared\n"},
		{"rows other than Open MPI set",
		 "[node1:01185] MCW rank 0 bound to socket 0[core 0[hwt 0]]: [B/.]\n" +
			 printed("[1,0]<stdout>:", 1, {1}),
		 std::nullopt, "",
		 "task 0 on node1: rows show CPUs 1, Open MPI set 0\n1 task, 1 node, 1 fault, 0 CPUs shared\n"},
		{"rows and the running CPU both wrong", slurm("node1", 0, "1") + printed(tag(0), 0, {1}), std::nullopt,
		 "",
		 "task 0 on node1: rows show CPUs 1, Slurm set 0\ntask 0 on node1: running on CPU 0, outside its rows (1)\n"
		 "1 task, 1 node, 2 faults, 0 CPUs shared\n"},
		{"running outside its rows", printed(tag(0), 2, {0, 1}), std::nullopt, "",
		 "task 0: running on CPU 2, outside its rows (0-1)\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"running past the rows, outside Slurm's set",
		 slurm("node1", 0, "1000000000000") + printed(tag(0), 49, {}), std::nullopt, "",
		 "task 0 on node1: running on CPU 49, outside what Slurm set (48)\n1 task, 1 node, 1 fault, 0 CPUs shared\n"},
		{"running past the rows, inside Slurm's set",
		 slurm("node1", 0, "1000000000000") + printed(tag(0), 48, {}), std::nullopt, "",
		 "1 task, 1 node, 0 faults, 0 CPUs shared\n"},
		{"running on the largest CPU, outside Slurm's set",
		 slurm("node1", 0, "1") + printed(tag(0), INT_MAX, {0}), std::nullopt, "",
		 "task 0 on node1: running on CPU 2147483647, outside what Slurm set (0)\n1 task, 1 node, 1 fault, 0 CPUs shared\n"},
		{"running past the rows, outside the topology", printed(tag(0), 50, {}), std::nullopt, two_pus,
		 "task 0: running on CPU 50, which the node's topology lacks\n1 task, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"running past the rows, inside the topology", printed(tag(0), 50, {}), std::nullopt,
		 "PU L#0 (P#0)\nPU L#1 (P#50)\n", "1 task, nodes unknown, 0 faults, 0 CPUs shared\n"},
		{"a CPU two tasks of a node share",
		 slurm("node1", 0, "1") + slurm("node1", 1, "1") + printed(tag(0), 0, {0}) + printed(tag(1), 0, {0}),
		 std::nullopt, "", "node1 CPU 0: tasks 0 1\n2 tasks, 1 node, 0 faults, 1 CPU shared\n"},
		{"CPUs shared, the nodes by name",
		 unbound("node2", 0) + unbound("node2", 1) + unbound("node1", 2) + unbound("node1", 3) +
			 printed(tag(0), 0, {0, 1}) + printed(tag(1), 0, {0, 1}) + printed(tag(2), 5, {5}) +
			 printed(tag(3), 5, {5}),
		 std::nullopt, "",
		 "node1 CPU 5: tasks 2 3\nnode2 CPU 0: tasks 0 1\nnode2 CPU 1: tasks 0 1\n4 tasks, 2 nodes, 0 faults, 3 CPUs shared\n"},
		{"tasks of no known node are checked alone", printed(tag(0), 0, {0}) + printed(tag(1), 0, {0}),
		 std::nullopt, "", "2 tasks, nodes unknown, 0 faults, 0 CPUs shared\n"},
		{"tasks missing at the end", tasks_printed(0, 7), 100, "",
		 "tasks 8-99: printed nothing\n100 tasks, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"one task missing", tasks_printed(0, 3), 5, "",
		 "task 4: printed nothing\n5 tasks, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"tasks missing between", tasks_printed(0, 0) + tasks_printed(3, 3), 4, "",
		 "tasks 1-2: printed nothing\n4 tasks, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"a task beyond the job's", tasks_printed(0, 2), 2, "",
		 "task 2: not among the 2 tasks\n2 tasks, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"a hundred million tasks, eight seen", tasks_printed(0, 7), 100000000, "",
		 "tasks 8-99999999: printed nothing\n100000000 tasks, nodes unknown, 1 fault, 0 CPUs shared\n"},
		{"without --tasks, the tasks seen", tasks_printed(1, 1) + tasks_printed(3, 3), std::nullopt, "",
		 "2 tasks, nodes unknown, 0 faults, 0 CPUs shared\n"},
		{"the largest task's number", tasks_printed(0, 0) + printed(long_max + ": ", 0, {0}), 2, "",
		 "task 1: printed nothing\ntask " + long_max +
			 ": not among the 2 tasks\n2 tasks, nodes unknown, 2 faults, 0 CPUs shared\n"},
		{"one of each",
		 slurm("node1", 0, "1") + slurm("node1", 1, "1") + printed(tag(0), 0, {0}) + printed(tag(1), 0, {0}), 1,
		 "",
		 "task 1 on node1: not among the 1 tasks\nnode1 CPU 0: tasks 0 1\n1 task, 1 node, 1 fault, 1 CPU shared\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Topology topology = topology_of(c.topology);
		const Job job = read({{in, c.text}}, topology);
		// A line the reader refuses would not reach check(), and the case would then test
		// something else than its name says. The job is shown as text to find the mistake in the
		// input.
		EXPECT_TRUE(job.errors.empty()) << "the test's input does not read:\n" << shown(job);
		// The topology goes to both the reader and the check. The reader needs it to turn a
		// report's objects into CPUs, the check to tell whether a running CPU past the rows exists
		// on the node.
		const Report report = check(job, c.expected, topology);
		std::string text;
		for (const Fault &fault : report.faults)
			text += fault.line() + "\n";
		for (const Shared &shared : report.shared)
			text += shared.line() + "\n";
		// Faults, shared CPUs and summary are compared as one text, so an extra fault fails a case
		// just as a missing one does, and their order is tested too.
		EXPECT_EQ(text + summary(report) + "\n", c.report);
	}
}

TEST(Check, Summary)
{
	// The words for one and for several, each count by itself: 0 takes the plural, as 2 does. A
	// count of 0 nodes is written "nodes unknown".
	struct {
		long tasks;
		long nodes;
		size_t faults;
		size_t shared;
		const char *summary;
	} const cases[] = {
		{0, 0, 0, 0, "0 tasks, nodes unknown, 0 faults, 0 CPUs shared"},
		{1, 1, 1, 1, "1 task, 1 node, 1 fault, 1 CPU shared"},
		{2, 2, 2, 2, "2 tasks, 2 nodes, 2 faults, 2 CPUs shared"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.summary);
		Report report;
		report.tasks = c.tasks;
		report.nodes = c.nodes;
		// The summary needs just how many faults and shared CPUs there are, so elements with no
		// contents are enough.
		report.faults.resize(c.faults);
		report.shared.resize(c.shared);
		EXPECT_EQ(summary(report), c.summary);
	}
}

// The run form's command line: what each launcher needs added, where,
// and what is left as the user gave it.
TEST(Launches, EachLauncherGetsWhatAVerdictNeeds)
{
	// What is added goes straight after the launcher's own name, also when salloc stands before
	// it: "salloc -N 2 srun" gets its options after srun. A binding the user gave keeps its place
	// and has "verbose," put in front of its value. A tag already given is not repeated, and the
	// program is not added to a command that ends in one named affinity.
	struct {
		const char *name;
		std::vector<std::string> command;
		// Given back whatever the launcher is called, so no launcher has to be installed. It is
		// left empty where the name alone must decide, as for mpirun.openmpi.
		const char *version; // what the launcher's --version prints
		const char *launched; // or, where it is refused, the reason's start
	} const cases[] = {
		{"srun bare", {"srun", "-n", "4"}, "", "srun -l --cpu-bind=verbose -n 4 /bin/affinity"},
		{"srun's binding, verbose added", {"srun", "--cpu-bind=cores"}, "", "srun -l --cpu-bind=verbose,cores /bin/affinity"},
		{"srun's binding as two words", {"srun", "--cpu-bind", "rank"}, "", "srun -l --cpu-bind verbose,rank /bin/affinity"},
		{"srun's old spelling", {"srun", "--cpu_bind=map_cpu:0,0"}, "", "srun -l --cpu_bind=verbose,map_cpu:0,0 /bin/affinity"},
		{"srun, verbose and its tag given", {"srun", "--label", "--cpu-bind=verbose,cores"}, "",
		 "srun --label --cpu-bind=verbose,cores /bin/affinity"},
		{"srun under salloc", {"salloc", "-N", "2", "srun"}, "", "salloc -N 2 srun -l --cpu-bind=verbose /bin/affinity"},
		{"srun that runs the program already", {"srun", "ch-run", "img", "--", "/affinity"}, "",
		 "srun -l --cpu-bind=verbose ch-run img -- /affinity"},
		{"Open MPI's mpirun", {"/usr/bin/mpirun", "-np", "2"}, "mpirun (Open MPI) 4.1.4",
		 "/usr/bin/mpirun --tag-output --report-bindings -np 2 /bin/affinity"},
		{"Open MPI's, its tag given", {"mpiexec", "--tag-output", "-np", "2"}, "mpiexec (OpenRTE) 4.1.4",
		 "mpiexec --report-bindings --tag-output -np 2 /bin/affinity"},
		{"Open MPI's by its name", {"mpirun.openmpi"}, "", "mpirun.openmpi --tag-output --report-bindings /bin/affinity"},
		{"MPICH's mpiexec", {"mpiexec", "-n", "2"}, "HYDRA build details:", "mpiexec -prepend-rank -n 2 /bin/affinity"},
		{"MPICH's by its name", {"mpiexec.hydra", "-l"}, "", "mpiexec.hydra -l /bin/affinity"},
		{"an mpiexec of neither", {"mpiexec"}, "something else", "'mpiexec --version' names neither"},
		{"no launcher", {"sbatch", "--wait", "job.sh"}, "", "'sbatch' is not a launcher it knows"},
		{"nothing", {}, "", "no launcher"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string why;
		// The command is planned and not run. The third argument stands in for asking a launcher
		// its version, and the reason is filled in for a launch that is refused.
		std::optional<Launch> launch =
			plan_launch(c.command, "/bin/affinity", [&c](const std::string &) { return std::string(c.version); }, why);
		std::string launched;
		// Both arms give a vector by value, a copy of the command or an empty one, and the loop
		// keeps that temporary until it ends.
		for (const std::string &word : launch ? launch->command : std::vector<std::string>())
			launched += (launched.empty() ? "" : " ") + word;
		// A launch has to match word for word, while a refusal is cut to the length of the
		// expected text, so that a case can name the cause without repeating the whole advice. If
		// a launch is refused unexpectedly, the comparison prints the start of the reason.
		EXPECT_EQ(launch ? launched : why.substr(0, std::string(c.launched).size()), c.launched);
	}
}

} // namespace
