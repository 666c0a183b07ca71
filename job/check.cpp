// SPDX-License-Identifier: MIT
// The faults of a job, each naming its task and node: a task that
// printed other than its four lines, rows that are not what the launcher
// says it set, a current CPU outside its own rows or its launcher's set,
// and each CPU that two tasks of one node were given.
#include "job.hpp"

#include <limits>

namespace job {
namespace {

std::string name(const Job &job, const Task &task)
{
	const std::string *node = job.node_of(task);
	return "task " + std::to_string(task.number) + (node ? " on " + *node : "");
}

std::string counted(long count, const std::string &what, const std::string &plural)
{
	return std::to_string(count) + " " + (count == 1 ? what : plural);
}

const char *launcher_name(Launcher launcher)
{
	return launcher == Launcher::slurm ? "Slurm" : "Open MPI";
}

// Where the task's first line says it ran, if that is wrong.
std::string running_fault(const Task &task, const std::pair<CpuSet, Launcher> *set, const Topology &topology)
{
	const auto running = [&task] { return "running on CPU " + std::to_string(task.running); };
	if (task.running < row_cpus) {
		if (task.rows_read == 2 && !task.rows[static_cast<size_t>(task.running)])
			return running() + ", outside its rows (" + cpu_list(task.rows) + ")";
		return "";
	}
	// Above the rows: what the launcher set and the node's CPUs tell.
	if (set && !set->first.contains(task.running))
		return running() + ", outside what " + launcher_name(set->second) + " set (" + cpu_list(set->first) + ")";
	if (!topology.empty() && !topology.all().contains(task.running))
		return running() + ", which the node's topology lacks";
	return "";
}

// The faults of one task alone, by what each set of its launcher's shows
// in rows (SETS_IN_ROWS).
void task_faults(const Job &job, const Task &task, const std::vector<RowMask> &sets_in_rows, const Topology &topology,
		 std::vector<Fault> &faults)
{
	const auto *set = job.set_of(task);
	const bool rows_wrong = task.rows_read == 2 && set && sets_in_rows[task.set - 1] != task.rows;
	const std::string running = task.running_read ? running_fault(task, set, topology) : "";
	if (task.lines == 4 && !task.out_of_form && !rows_wrong && running.empty())
		return;
	const std::string who = name(job, task);
	const auto fault = [&](std::string what) { faults.push_back({task.number, task.number, who, std::move(what)}); };
	if (task.lines == 0)
		fault("printed nothing");
	else if (task.lines != 4)
		fault("printed " + counted(task.lines, "line", "lines") + ", not 4");
	if (const std::vector<std::string> *lines = job.out_of_form_of(task))
		for (const std::string &line : *lines)
			fault(line);
	if (rows_wrong)
		fault("rows show CPUs " + cpu_list(task.rows) + ", " + launcher_name(set->second) + " set " + cpu_list(set->first));
	if (!running.empty())
		fault(running);
}

void printed_nothing(long first, long last, std::vector<Fault> &faults)
{
	if (first == last)
		faults.push_back({first, last, "task " + std::to_string(first), "printed nothing"});
	else if (first < last)
		faults.push_back({first, last, "tasks " + std::to_string(first) + "-" + std::to_string(last), "printed nothing"});
}

// Each CPU of 0 to 47 that a task's whole rows show, to F.
template <typename F> void each_cpu(const Task &task, F f)
{
	if (task.node == 0 || task.rows_read != 2)
		return;
	for (unsigned long long bits = task.rows.to_ullong(); bits != 0; bits &= bits - 1)
		f(static_cast<size_t>(__builtin_ctzll(bits)));
}

size_t cell(const Task &task, size_t cpu)
{
	return (task.node - 1) * size_t{row_cpus} + cpu;
}

// "node1 CPU 0: tasks 0 1" for each CPU two tasks or more of a node show,
// by the OWNERS of each node's CPUs, the nodes in the order of their names.
std::vector<Shared> shared_cpus(const Job &job, const std::vector<uint8_t> &owners)
{
	std::map<std::string_view, std::map<size_t, std::vector<long>>> shared;
	job.tasks.each([&](const Task &task) {
		each_cpu(task, [&](size_t cpu) {
			if (owners[cell(task, cpu)] > 1)
				shared[job.nodes[task.node - 1]][cpu].push_back(task.number);
		});
	});
	std::vector<Shared> lines;
	for (const auto &[node, cpus] : shared)
		for (const auto &[cpu, numbers] : cpus)
			lines.push_back({std::string(node), cpu, numbers});
	return lines;
}

} // namespace

// One pass over the tasks, and a second for the CPUs shared, if any.
Report check(const Job &job, std::optional<long> expected, const Topology &topology)
{
	Report report;
	// Without --tasks, the tasks are those that were seen: a job's numbers
	// need not start at 0 (Grid Engine's array tasks start at 1).
	const long wanted = expected.value_or(0);
	long next = 0;
	std::vector<bool> seen(job.nodes.size());
	// Whether none, one or more tasks show each CPU of each node: a byte,
	// not a count, for the memory a job of many nodes would take.
	std::vector<uint8_t> owners(job.nodes.size() * row_cpus);
	bool shared = false;
	std::vector<RowMask> sets_in_rows;
	for (const auto &set : job.sets)
		sets_in_rows.push_back(set.first.in_rows());
	job.tasks.each([&](const Task &task) {
		printed_nothing(next, std::min(task.number, wanted) - 1, report.faults);
		next = task.number == std::numeric_limits<long>::max() ? task.number : task.number + 1;
		if (expected && task.number >= wanted)
			report.faults.push_back(
				{task.number, task.number, name(job, task), "not among the " + std::to_string(wanted) + " tasks"});
		task_faults(job, task, sets_in_rows, topology, report.faults);
		if (task.node != 0 && !seen[task.node - 1]) {
			seen[task.node - 1] = true;
			++report.nodes;
		}
		each_cpu(task, [&](size_t cpu) {
			uint8_t &owner = owners[cell(task, cpu)];
			shared = shared || owner != 0;
			owner = owner == 0 ? 1 : 2;
		});
	});
	printed_nothing(next, wanted - 1, report.faults);
	if (shared)
		report.shared = shared_cpus(job, owners);
	report.tasks = expected ? *expected : static_cast<long>(job.tasks.size());
	return report;
}

std::string Shared::line() const
{
	std::string line = node + " CPU " + std::to_string(cpu) + ": tasks";
	for (long number : tasks)
		line += " " + std::to_string(number);
	return line;
}

std::string summary(const Report &report)
{
	const std::string nodes = report.nodes > 0 ? counted(report.nodes, "node", "nodes") : "nodes unknown";
	return counted(report.tasks, "task", "tasks") + ", " + nodes + ", " +
	       counted(static_cast<long>(report.faults.size()), "fault", "faults") + ", " +
	       counted(static_cast<long>(report.shared.size()), "CPU shared", "CPUs shared");
}

} // namespace job
