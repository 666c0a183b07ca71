// SPDX-License-Identifier: MIT
// affinity-job: what every task of a job printed, checked against itself,
// against what its launcher says it set and against the other tasks of
// its node.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace job {

// The CPUs a task's rows can show, 0 to 47, a bit each.
constexpr int row_cpus = 48;
using RowMask = std::bitset<row_cpus>;

// CPUs as sorted ranges that neither touch nor overlap, so that a range
// a line names costs the line's length, never the range's.
class CpuSet {
public:
	void add(int first, int last);
	bool contains(int cpu) const;
	bool empty() const { return ranges_.empty(); }
	// Those of CPUs 0 to 47, as rows show them.
	RowMask in_rows() const;
	const std::vector<std::pair<int, int>> &ranges() const { return ranges_; }
	bool operator==(const CpuSet &other) const { return ranges_ == other.ranges_; }

private:
	std::vector<std::pair<int, int>> ranges_;
};

// "0-2,5" as a CpuSet; none where the text is not such a list.
std::optional<CpuSet> parse_list(std::string_view list);
// "f0" -> 4-7, the lowest bit last; Slurm may group the digits with commas.
std::optional<CpuSet> parse_mask(std::string_view hex);
// "0-2,5", or "none".
std::string cpu_list(const CpuSet &cpus);
std::string cpu_list(const RowMask &rows);
// The count of decimal digits the 8 bytes at TEXT start with, and in
// VALUE the number of those digits: a byte is a digit where its high half
// is 3 and its low half, plus 6, stays below 16.  Then the digits, moved
// to the top so that the empty bytes above are leading zeros, are summed
// in pairs, fours and eights by three multiplies.
inline size_t eight_digits(const char *text, uint64_t &value)
{
	uint64_t bytes = 0;
	std::memcpy(&bytes, text, sizeof bytes);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	bytes = __builtin_bswap64(bytes);
#endif
	const uint64_t low = bytes & 0x0f0f0f0f0f0f0f0fULL;
	const uint64_t other = ((bytes & 0xf0f0f0f0f0f0f0f0ULL) ^ 0x3030303030303030ULL) |
			       ((low + 0x0606060606060606ULL) & 0xf0f0f0f0f0f0f0f0ULL);
	const size_t count = other == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(other)) / 8;
	if (count == 0)
		return 0;
	uint64_t sum = low << (8 * (8 - count));
	sum = (sum * 10 + (sum >> 8)) & 0x00ff00ff00ff00ffULL;
	sum = (sum * 100 + (sum >> 16)) & 0x0000ffff0000ffffULL;
	value = (sum * 10000 + (sum >> 32)) & 0xffffffffULL;
	return count;
}

// The whole decimal number TEXT starts with, which it then leaves behind;
// false where there is no digit or the number is past what T holds.
template <typename T> bool read_number(std::string_view &text, T &value)
{
	// Tags and CPUs are short, and most lines have 8 bytes more: fewer
	// than 8 digits no T overflows, so they are read at once.  A bool and
	// an out parameter, not an optional, which GCC returns through memory
	// on the reader's hottest path.
	static_assert(std::numeric_limits<T>::digits10 >= 8);
	if (text.size() >= 8) {
		uint64_t eight = 0;
		const size_t count = eight_digits(text.data(), eight);
		if (count < 8) {
			if (count == 0)
				return false;
			value = static_cast<T>(eight);
			text.remove_prefix(count);
			return true;
		}
	}
	// Up to digits10 digits no T overflows: only a longer number takes
	// from_chars, which checks.
	constexpr size_t safe = std::numeric_limits<T>::digits10;
	const char *digit = text.data();
	const char *const last = digit + std::min(text.size(), safe);
	// A sum of its own, kept in a register: VALUE may alias the text.
	T sum = 0;
	for (; digit != last && static_cast<unsigned char>(*digit - '0') < 10; ++digit)
		sum = static_cast<T>(sum * 10 + (*digit - '0'));
	value = sum;
	auto k = static_cast<size_t>(digit - text.data());
	if (k == 0)
		return false;
	if (k == safe && k < text.size() && text[k] >= '0' && text[k] <= '9') {
		auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
		if (error != std::errc())
			return false;
		k = static_cast<size_t>(end - text.data());
	}
	text.remove_prefix(k);
	return true;
}
template <typename T> std::optional<T> read_number(std::string_view &text)
{
	T value{};
	return read_number(text, value) ? std::optional<T>(value) : std::nullopt;
}
// TEXT as a message quotes it: cut short, and nothing that is not text.
std::string printable(std::string_view text);

// Which PUs (as the kernel numbers CPUs) each of hwloc's objects holds, as
// lstopo prints a node's topology; every node of the job is taken to be
// of that shape.
class Topology {
public:
	// Reads lstopo's text, whole or --only pu; false on a line it cannot read.
	bool read(std::string_view text, std::string &error);
	bool empty() const { return objects_.empty(); }
	// The CPU of PU L#INDEX; without a topology, the PU's own index.
	std::optional<int> pu(int index) const;
	// The CPUs of the objects of TYPE (core, pu, package, numa, l3cache...)
	// numbered across the machine in LIST ("0-1,4"); none where one is unknown.
	std::optional<CpuSet> cpus(std::string_view type, std::string_view list) const;
	// Every CPU of the node.
	const CpuSet &all() const { return all_; }

private:
	struct Open {
		size_t depth;
		std::string type;
		int index;
	};
	bool read_object(std::string_view item, size_t depth, std::vector<Open> &open, std::string &error);

	std::map<std::string, std::map<int, CpuSet>, std::less<>> objects_;
	std::map<int, std::pair<std::string, int>> numa_parent_;
	CpuSet all_;
};

// What one task printed, and what its launcher said of it.  The widest
// fields first, with no padding between: a job holds one for each task.
struct Task {
	long number = 0;
	long lines = 0;
	RowMask rows;
	int running = -1;
	uint32_t node = 0; // 1 + its index among the job's nodes; 0 unknown
	uint32_t set = 0;  // 1 + the index of what its launcher set; 0 unknown
	uint8_t rows_read = 0; // 0 to 2
	bool running_read = false;  // its first line named a CPU, not -1
	bool out_of_form = false; // the job keeps its first few such lines
};

// The tasks by number: in blocks reached by the number itself while the
// numbers are about as many as the tasks, and in a map past that, so that
// memory grows with the tasks seen, never with the largest number.  A
// task in the map may move into a block as others come.
class Tasks {
public:
	Task &at(long number)
	{
		auto slot = static_cast<size_t>(number);
		if (slot < dense_end_ && blocks_[slot >> block_bits].seen[slot & block_mask])
			return blocks_[slot >> block_bits].tasks[slot & block_mask];
		return add(number);
	}
	const Task *find(long number) const;
	size_t size() const { return size_; }
	// Each task to VISIT, in the order of its number, with no list of
	// them made: a list of 100,000 tasks takes as long as reading them.
	template <typename Visit> void each(Visit visit) const
	{
		for (const Block &block : blocks_)
			if (block.seen.any())
				for (size_t k = 0; k < block_size; ++k)
					if (block.seen[k])
						visit(block.tasks[k]);
		for (const auto &[number, task] : sparse_)
			visit(task);
	}

private:
	static constexpr size_t block_bits = 10;
	static constexpr size_t block_size = size_t{1} << block_bits;
	static constexpr size_t block_mask = block_size - 1;
	// Its tasks are made with the first of them, and never move.
	struct Block {
		std::vector<Task> tasks;
		std::bitset<block_size> seen;
	};
	Task &add(long number);
	Task &placed(size_t slot);

	std::vector<Block> blocks_;
	size_t dense_end_ = 0;                       // the numbers the blocks reach
	std::map<long, Task> sparse_;                // the others
	size_t size_ = 0;
};

// Who set a task's CPUs.
enum class Launcher : uint8_t { slurm, openmpi };

// What every source of a job said.
struct Job {
	Tasks tasks;
	std::vector<std::string> nodes;
	std::vector<std::pair<CpuSet, Launcher>> sets;
	std::map<long, std::vector<std::string>> out_of_form; // the first few of a task
	std::vector<std::string> errors; // the first few lines it could not read
	long unread = 0;                 // all of them
	std::vector<std::string> said;   // the first few of a launcher's own words
	long words = 0;                  // all of them
	const std::string *node_of(const Task &task) const
	{
		return task.node == 0 ? nullptr : &nodes[task.node - 1];
	}
	const std::vector<std::string> *out_of_form_of(const Task &task) const
	{
		auto found = task.out_of_form ? out_of_form.find(task.number) : out_of_form.end();
		return found == out_of_form.end() ? nullptr : &found->second;
	}
	const std::pair<CpuSet, Launcher> *set_of(const Task &task) const
	{
		return task.set == 0 ? nullptr : &sets[task.set - 1];
	}
};

// A line longer than any a job prints, which is named and passed over.
constexpr size_t longest_line = 4096;

// Texts, each to a number: a table of open addressing, since
// std::unordered_map's division by its bucket count and its hash out of
// line cost more than the rest of a launcher's line.  The texts are
// viewed, not copied: each must outlive the index.
class TextIndex {
public:
	const uint32_t *find(std::string_view text) const;
	void add(std::string_view text, uint32_t value);

private:
	struct Slot {
		std::string_view text;
		uint32_t value = 0;
		bool used = false;
	};
	static uint64_t hash(std::string_view text);
	void place(const Slot &slot);
	size_t home(std::string_view text) const { return static_cast<size_t>(hash(text)) & (slots_.size() - 1); }

	std::vector<Slot> slots_ = std::vector<Slot>(16); // a power of two, at most half used
	size_t used_ = 0;
};

// Reads a job's lines, from any number of sources, in any order.
class Reader {
public:
	explicit Reader(const Topology &topology) : topology_(topology) {}
	// A source begins, whose name may give the task of untagged lines;
	// it is the one read until another begins or is chosen.  Its number.
	// A file, empty only where something is wrong; or a launcher's output
	// or error, as the run form reads them, whose untagged lines that are
	// no task's are the launcher's own words (the tags are the run
	// form's), kept to show.
	enum class From : uint8_t { file, output, error };
	size_t begin(std::string source, From from = From::file);
	// The source read from now on, of those begun.
	void choose(size_t source) { source_ = &sources_.at(source); }
	// The next bytes of the source, cut anywhere.
	void bytes(std::string_view block);
	// The source ended; ERROR, if it said why.
	void end(const std::string &why = "");
	// A line that cannot be read, or a source that cannot: "SOURCE:LINE: WHY".
	void error(std::string what);
	// Every task whose node no line named is on NODE_NAME.
	void all_on(std::string_view node_name);
	const Job &job() const { return job_; }

private:
	void line(std::string_view text);
	void too_long_line();
	std::string place() const;
	static bool maybe_launchers(std::string_view text);
	bool launcher_line(std::string_view text);
	void slurm_line(std::string_view text);
	bool ompi_line(std::string_view text);
	void task_line(Task &task, std::string_view text);
	void keep_out_of_form(Task &task, long k, std::string_view text);
	void untagged(std::string_view text);
	void launcher_said(std::string_view text);
	uint32_t node(std::string_view name);
	// The forms a launcher writes a set in, each read its own way.
	enum class SetForm : uint8_t { slurm, ompi41, ompi50 };
	template <typename Read> std::optional<uint32_t> set(SetForm form, std::string_view text, Launcher launcher, Read read);

	const Topology &topology_;
	Job job_;
	std::map<std::string, uint32_t, std::less<>> node_index_;
	uint32_t last_node_ = 0;
	// What each launcher's text of a set is, by its form and text: the
	// keys view the texts kept, which a deque never moves.
	std::array<TextIndex, 3> set_index_;
	std::deque<std::string> set_texts_;

	// A source, and its untagged lines: one task's, unless the source
	// tags its tasks or holds several tasks' first lines.
	struct Source {
		std::string name;
		From from = From::file;
		long number = 0;
		std::string partial;
		bool too_long = false;
		bool any_bytes = false;
		bool tagged = false;
		long untagged_starts = 0;
		Task untagged;
		std::vector<std::string> untagged_out_of_form;
		std::vector<std::string> untagged_errors;
	};
	// Sources stay where they are as others begin.
	std::deque<Source> sources_;
	Source *source_ = nullptr; // the one being read
};

// A fault of a task, or of tasks FIRST to LAST that printed nothing.
struct Fault {
	long first = 0;
	long last = 0;
	std::string who; // "task 3 on node1", "tasks 8-99"
	std::string what;
	std::string line() const { return who + ": " + what; }
};

// A CPU that two tasks or more of a node show.
struct Shared {
	std::string node;
	size_t cpu = 0;
	std::vector<long> tasks;
	std::string line() const;
};

// What the job shows: each fault, the CPUs tasks of a node share.  In
// the run form, the launch's own faults come first, of no task (-1).
struct Report {
	std::vector<std::string> launched; // the run form's command line
	std::vector<Fault> faults;
	std::vector<Shared> shared;
	long tasks = 0;
	long nodes = 0;
};
Report check(const Job &job, std::optional<long> expected, const Topology &topology);
std::string summary(const Report &report);

// The run form's launchers.
enum class Kind : uint8_t { slurm, openmpi, mpich };

// A job's launch as affinity-job runs it.
struct Launch {
	std::vector<std::string> command;
	Kind kind = Kind::slurm;
	bool this_node = false; // every task runs on this node, which no line names
};
// The launch of COMMAND (srun, salloc ... srun, mpirun, mpiexec), with the
// tags, the binding report and PROGRAM added where it lacks them; none,
// with WHY, for a launcher it does not know.  VERSION gives the name a
// launcher's links lead to, or what its --version prints, which tells
// whose mpirun it is.
std::optional<Launch> plan_launch(std::vector<std::string> command, const std::string &program,
				  const std::function<std::string(const std::string &)> &version, std::string &why);
// What COMMAND prints on its standard output; none where it fails.
std::optional<std::string> output_of(const std::vector<std::string> &command);
// Takes what lstopo-no-graphics printed of the node, or none where it
// could not.
using Topologist = std::function<void(std::optional<std::string>)>;
// The launch run, both its streams to READER as they come: its wait
// status, or none, with WHY, where it cannot start.  With a TOPOLOGIST,
// the node's topology is read beside it, and given to that before any of
// the launch's lines reach the reader.
std::optional<int> run_launch(const Launch &launch, Reader &reader, const Topologist &topologist, std::string &why);

// The verdict as one JSON document: each task, the tasks that printed
// nothing, the CPUs shared, the lines it could not read and the summary.
std::string json_report(const Job &job, const Report &report);

// Each node a row of CPUs 0 to 47, each cell the task it belongs to.
std::string map(const Job &job);
std::string svg(const Job &job);

} // namespace job
