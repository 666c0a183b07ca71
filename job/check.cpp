// SPDX-License-Identifier: MIT
// The faults of a job, each a line naming its task and node: a task that
// printed other than its four lines, rows that are not what the launcher
// says it set, a current CPU outside its own rows, and each CPU that two
// tasks of one node were given.
#include "job.hpp"

#include <map>

namespace job {
namespace {

std::string name(long number, const Task &task)
{
	return "task " + std::to_string(number) + (task.node.empty() ? "" : " on " + task.node);
}

std::vector<int> shown(const Task &task)
{
	std::vector<int> cpus;
	for (int cpu = 0; cpu < row_cpus; ++cpu)
		if (task.rows[static_cast<size_t>(cpu)])
			cpus.push_back(cpu);
	return cpus;
}

bool rows_whole(const Task &task)
{
	return task.rows_read == 2;
}

// The CPUs of 0 to 47 that a launcher's set holds, which the rows show.
Rows visible(const std::vector<int> &set)
{
	Rows rows;
	for (int cpu : set)
		if (cpu < row_cpus)
			rows.set(static_cast<size_t>(cpu));
	return rows;
}

// Whether the task has a fault of its own: most have none, and are
// passed over without a word made.
bool faulty(const Task &task)
{
	if (task.lines != 4 || !task.out_of_form.empty())
		return true;
	if (task.set && visible(*task.set) != task.rows)
		return true;
	return task.running_known && task.running < row_cpus && !task.rows[static_cast<size_t>(task.running)];
}

// The faults of one task alone, each after its name.
void task_faults(long number, const Task &task, std::vector<std::string> &faults)
{
	if (!faulty(task))
		return;
	const std::string who = name(number, task);
	if (task.lines == 0)
		faults.push_back(who + ": printed nothing");
	else if (task.lines != 4)
		faults.push_back(who + ": printed " + std::to_string(task.lines) + " lines, not 4");
	for (const std::string &line : task.out_of_form)
		faults.emplace_back(who + ": ").append(line);
	if (!rows_whole(task))
		return;
	const std::vector<int> cpus = shown(task);
	if (task.set) {
		if (visible(*task.set) != task.rows)
			faults.push_back(who + ": rows show CPUs " + cpu_list(cpus) + ", " + task.set_by + " set " + cpu_list(*task.set));
	}
	if (task.running_known && task.running < row_cpus && !task.rows[static_cast<size_t>(task.running)])
		faults.push_back(who + ": running on CPU " + std::to_string(task.running) + ", outside its rows (" +
				 cpu_list(cpus) + ")");
}

// Each node's CPUs, each the tasks whose rows show it.
using Nodes = std::map<std::string, std::vector<std::vector<long>>>;

// "node1 CPU 0: tasks 0 1" for each CPU two tasks or more of a node show
std::vector<std::string> shared_cpus(const Nodes &nodes)
{
	std::vector<std::string> shared;
	for (const auto &[node, cpus] : nodes)
		for (size_t cpu = 0; cpu < cpus.size(); ++cpu) {
			if (cpus[cpu].size() < 2)
				continue;
			std::string line = node;
			line += " CPU " + std::to_string(cpu) + ": tasks";
			for (long number : cpus[cpu])
				line += " " + std::to_string(number);
			shared.push_back(line);
		}
	return shared;
}

} // namespace

// Each node's CPUs, each the tasks whose rows show it.  The tasks of a
// node mostly come one after another, so the last node is kept at hand.
class NodeCpus {
public:
	// The task's node, and its rows where it printed them whole.
	void add(long number, const Task &task)
	{
		if (task.node.empty())
			return;
		if (last_ == nullptr || *last_ != task.node) {
			cpus_ = &nodes_[task.node];
			cpus_->resize(row_cpus);
			last_ = &task.node;
		}
		for (size_t cpu = 0; rows_whole(task) && cpu < row_cpus; ++cpu)
			if (task.rows[cpu])
				(*cpus_)[cpu].push_back(number);
	}
	[[nodiscard]] const Nodes &nodes() const { return nodes_; }

private:
	Nodes nodes_;
	const std::string *last_ = nullptr;
	std::vector<std::vector<long>> *cpus_ = nullptr;
};

Report check(const std::vector<Task> &tasks, std::optional<long> expected)
{
	Report report;
	NodeCpus nodes;
	// Without --tasks, the tasks are those that were seen: a job's numbers
	// need not start at 0 (Grid Engine's array tasks start at 1).
	const long wanted = expected.value_or(0);
	long seen = 0;
	for (size_t k = 0; k < tasks.size() || static_cast<long>(k) < wanted; ++k) {
		auto number = static_cast<long>(k);
		if (k >= tasks.size() || !tasks[k].seen) {
			if (number < wanted)
				report.faults.push_back("task " + std::to_string(number) + ": printed nothing");
			continue;
		}
		const Task &task = tasks[k];
		++seen;
		if (expected && number >= wanted)
			report.faults.push_back(name(number, task) + ": not among the " + std::to_string(wanted) + " tasks");
		task_faults(number, task, report.faults);
		nodes.add(number, task);
	}
	report.shared = shared_cpus(nodes.nodes());
	report.tasks = expected ? *expected : seen;
	report.nodes = static_cast<long>(nodes.nodes().size());
	return report;
}

std::string summary(const Report &report)
{
	std::string nodes = report.nodes > 0 ? std::to_string(report.nodes) + " nodes" : "nodes unknown";
	return std::to_string(report.tasks) + " tasks, " + nodes + ", " + std::to_string(report.faults.size()) +
	       " faults, " + std::to_string(report.shared.size()) + " CPUs shared";
}

} // namespace job
