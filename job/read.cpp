// SPDX-License-Identifier: MIT
// Each line a job printed, known by its form alone: a task's line behind
// its launcher's tag (srun -l, Open MPI's --tag-output, MPICH's
// -prepend-rank) or in a file of its own, named by the task, and the
// lines in which a launcher says where it put each task and what it set.
#include "job.hpp"

#include <algorithm>

namespace job {
namespace {

// Past this a task's number is taken for a fault of the input, not a job.
constexpr long most_tasks = 10'000'000;

bool starts(std::string_view text, std::string_view prefix)
{
	return text.substr(0, prefix.size()) == prefix;
}

void skip_spaces(std::string_view &text)
{
	while (!text.empty() && text.front() == ' ')
		text.remove_prefix(1);
}

// The decimal number TEXT starts with, which it then leaves behind.
bool read_number(std::string_view &text, long &value)
{
	size_t k = 0;
	value = 0;
	while (k < text.size() && k < 12 && text[k] >= '0' && text[k] <= '9')
		value = value * 10 + (text[k++] - '0');
	text.remove_prefix(k);
	return k > 0;
}

// TEXT starts with PREFIX, which it then leaves behind.
bool expect(std::string_view &text, std::string_view prefix)
{
	if (!starts(text, prefix))
		return false;
	text.remove_prefix(prefix.size());
	return true;
}

struct Tagged {
	long task;
	std::string_view text;
};

// "  3: TEXT" (srun -l), "[1,3]<stdout>: TEXT" (Open MPI; 4.1 has no
// space after its tag), "[3] TEXT" (MPICH)
std::optional<Tagged> tagged(std::string_view line)
{
	std::string_view rest = line;
	long first = 0;
	long second = 0;
	skip_spaces(rest);
	if (read_number(rest, first) && expect(rest, ": "))
		return Tagged{first, rest};
	rest = line;
	if (!expect(rest, "[") || !read_number(rest, first))
		return std::nullopt;
	if (expect(rest, "] "))
		return Tagged{first, rest};
	if (expect(rest, ",") && read_number(rest, second) &&
	    (expect(rest, "]<stdout>:") || expect(rest, "]<stderr>:"))) {
		if (starts(rest, " "))
			rest.remove_prefix(1);
		return Tagged{second, rest};
	}
	return std::nullopt;
}

// The task a file of one task's lines is named by: the last number of its
// name ("out.3", "job.o1234.7"), if any.
std::optional<long> named_task(const std::string &source)
{
	std::string_view name = source;
	name.remove_prefix(std::min(name.size(), name.find_last_of('/') + 1));
	size_t end = name.find_last_of("0123456789");
	if (end == std::string_view::npos)
		return std::nullopt;
	size_t begin = end;
	while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9')
		--begin;
	std::string_view digits = name.substr(begin, end - begin + 1);
	long value = 0;
	if (!read_number(digits, value))
		return std::nullopt;
	return value;
}

bool text_only(std::string_view text)
{
	return std::all_of(text.begin(), text.end(), [](char c) {
		auto byte = static_cast<unsigned char>(c);
		return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
	});
}

// The 24 CPUs a row shows, a bit each, the first digit lowest; none
// where the text is not a row
std::optional<unsigned long> row(std::string_view text)
{
	if (text.size() != 25 || text[12] != ' ')
		return std::nullopt;
	unsigned long bits = 0;
	for (size_t k = 0; k < 25; ++k) {
		auto digit = static_cast<unsigned long>(text[k] - '0');
		if (k == 12)
			continue;
		if (digit > 1)
			return std::nullopt;
		bits |= digit << (k < 12 ? k : k - 1);
	}
	return bits;
}

// The last "[NODE:PID]" before AT: the node Open MPI names.
std::string_view ompi_node(std::string_view line, size_t at)
{
	size_t open = line.rfind('[', at);
	if (open == std::string_view::npos)
		return {};
	std::string_view node = line.substr(open + 1, at - open - 1);
	return node.substr(0, node.find(':'));
}

// "[node1:00446] WORDS": a line Open MPI's daemons write of themselves
bool ompi_message(std::string_view text)
{
	std::string_view rest = text;
	if (!expect(rest, "["))
		return false;
	size_t colon = rest.find(':');
	size_t close = rest.find("] ");
	if (colon == std::string_view::npos || close == std::string_view::npos || colon > close || colon == 0)
		return false;
	std::string_view pid = rest.substr(colon + 1, close - colon - 1);
	long value = 0;
	return read_number(pid, value) && pid.empty();
}

} // namespace

Task *Reader::task_at(const Place &where, long number)
{
	if (number >= most_tasks) {
		error(where.str() + ": task " + std::to_string(number) + " is past the most this reads");
		return nullptr;
	}
	if (static_cast<size_t>(number) >= tasks_.size())
		tasks_.resize(static_cast<size_t>(number) + 1);
	Task &task = tasks_[static_cast<size_t>(number)];
	task.seen = true;
	return &task;
}

void Reader::line(const std::string &source, long number, std::string_view text)
{
	const Place where{source, number};
	// A launcher's line may stand behind a task's tag too (srun -l,
	// Open MPI's <stderr>).
	if (auto tag = tagged(text)) {
		if (launcher_line(where, tag->text))
			return;
		if (Task *task = task_at(where, tag->task); task && !task_line(*task, tag->text))
			error(where.str() + ": not text");
		return;
	}
	if (!text_only(text)) {
		error(where.str() + ": not text");
		return;
	}
	if (launcher_line(where, text))
		return;
	if (auto task_number = named_task(source)) {
		if (Task *task = task_at(where, *task_number))
			task_line(*task, text);
		return;
	}
	error(where.str() + ": neither a task's line nor its launcher's: " + printable(text));
}

// The Kth line of a task: "running on CPU N", "CPU affinity found: ",
// then its two rows; any more only count.  False for a line of bytes that
// are not text, which no task prints.
bool Reader::task_line(Task &task, std::string_view text)
{
	long k = ++task.lines;
	bool fits = true;
	if (k == 1) {
		std::string_view rest = text;
		long cpu = 0;
		bool unknown = expect(rest, "running on CPU -1");
		fits = unknown || (expect(rest, "running on CPU ") && read_number(rest, cpu));
		fits = fits && rest.empty();
		task.running_known = fits && !unknown;
		task.running = task.running_known ? static_cast<int>(cpu) : -1;
	} else if (k == 2) {
		fits = text == "CPU affinity found: ";
	} else if (k <= 4) {
		std::optional<unsigned long> bits = row(text);
		fits = bits.has_value();
		if (fits) {
			++task.rows_read;
			task.rows |= Rows(*bits) << static_cast<size_t>(k - 3) * 24;
		}
	}
	if (!fits && !text_only(text))
		return false;
	if (!fits && task.out_of_form.size() < 4)
		task.out_of_form.push_back("line " + std::to_string(k) + " is " + printable(text));
	return true;
}

bool Reader::launcher_line(const Place &where, std::string_view text)
{
	if (starts(text, "cpu-bind=")) {
		slurm_line(where, text);
		return true;
	}
	if (starts(text, "[") && ompi_line(where, text))
		return true;
	// The launcher's own words, which say nothing of a task's CPUs:
	// "srun: ...", "slurmstepd: ...", Open MPI's "[node1:123] plm:rsh: Warning ...".
	return starts(text, "srun: ") || starts(text, "slurmstepd: ") || ompi_message(text);
}

// Slurm's --cpu-bind=verbose: "cpu-bind=MASK - node1, task  0  0 [1829]: mask 0x1 set"
void Reader::slurm_line(const Place &where, std::string_view text)
{
	size_t dash = text.find(" - ");
	size_t comma = text.find(", task ");
	size_t mask = text.find(": mask 0x");
	std::string_view task_part = comma == std::string_view::npos ? "" : text.substr(comma + 7);
	skip_spaces(task_part);
	long number = 0;
	if (dash == std::string_view::npos || mask == std::string_view::npos || comma < dash ||
	    !read_number(task_part, number)) {
		error(where.str() + ": a line of Slurm's not in the form of --cpu-bind=verbose: " + printable(text));
		return;
	}
	Task *task = task_at(where, number);
	if (task == nullptr)
		return;
	task->node = std::string(text.substr(dash + 3, comma - dash - 3));
	std::string_view hex = text.substr(mask + 9);
	std::vector<int> cpus = mask_cpus(hex.substr(0, hex.find(' ')));
	// A mask of none: Slurm left the task what slurmd had.
	if (!cpus.empty()) {
		task->set = std::move(cpus);
		task->set_by = "Slurm";
	}
}

namespace {

// Open MPI 4.1's map, "[./B/./.]": a hardware thread a mark, in hwloc's
// logical order, B where bound.
std::vector<int> ompi41_cpus(std::string_view map, const Topology &topology)
{
	std::vector<int> cpus;
	int pu = 0;
	for (char c : map) {
		if (c == 'B')
			cpus.push_back(topology.pu(pu));
		if (c == 'B' || c == '.')
			++pu;
	}
	std::sort(cpus.begin(), cpus.end());
	return cpus;
}

struct Object {
	std::string_view type;
	std::string_view list;
};

// Open MPI 5.0's last object, numbered across the machine: "package[0][core:0-1]"
// names cores 0 and 1, "package[1]" a package.
std::optional<Object> ompi50_object(std::string_view where)
{
	size_t open = where.rfind('[');
	size_t close = where.rfind(']');
	if (open == std::string_view::npos || close == std::string_view::npos || close < open)
		return std::nullopt;
	std::string_view inside = where.substr(open + 1, close - open - 1);
	if (size_t colon = inside.find(':'); colon != std::string_view::npos)
		return Object{inside.substr(0, colon), inside.substr(colon + 1)};
	std::string_view before = where.substr(0, open);
	return Object{before.substr(before.find_last_of(' ') + 1), inside};
}

} // namespace

// Open MPI's --report-bindings:
// 4.1: "[node1:123] MCW rank 2 bound to socket 0[core 1[hwt 0]]: [./B/./.]"
// 5.0: "[node1:123] Rank 2 bound to package[0][core:1]"
bool Reader::ompi_line(const Place &where, std::string_view text)
{
	size_t at = text.find("] MCW rank ");
	const bool drawn = at != std::string_view::npos;
	if (!drawn)
		at = text.find("] Rank ");
	if (at == std::string_view::npos)
		return false;
	std::string_view rest = text.substr(at + (drawn ? 11 : 7));
	long number = 0;
	if (!read_number(rest, number))
		return false;
	Task *task = task_at(where, number);
	if (task == nullptr)
		return true;
	task->node = std::string(ompi_node(text, at));
	if (starts(rest, " is not bound"))
		return true;
	const std::string said = where.str() + ": Open MPI's report ";
	size_t marks = rest.rfind(": [");
	std::optional<Object> object = ompi50_object(rest);
	if (!starts(rest, " bound to ") || (drawn && marks == std::string_view::npos) || (!drawn && !object)) {
		error(said + "is not in the form of --report-bindings: " + printable(text));
		return true;
	}
	std::vector<int> cpus = drawn ? ompi41_cpus(rest.substr(marks + 2), topology_) : topology_.cpus(object->type, object->list);
	if (cpus.empty() && drawn) {
		error(said + "marks no CPU: " + printable(text));
		return true;
	}
	if (cpus.empty()) {
		error(said + "names hwloc's " + std::string(object->type) + ":" + std::string(object->list) +
		      ", which only the node's topology tells (lstopo-no-graphics >FILE, then --topology FILE)");
		return true;
	}
	task->set = std::move(cpus);
	task->set_by = "Open MPI";
	return true;
}

} // namespace job
