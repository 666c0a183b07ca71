// SPDX-License-Identifier: MIT
// The verdict as JSON, for health checks, dashboards and scripts: a task
// an object, each on a line of its own, so that a job of any size is
// written a task at a time.  Names and lines may hold bytes that are not
// UTF-8, which the library replaces.
#include "job.hpp"

#include <nlohmann/json.hpp>

namespace job {
namespace {

// Fields in the order the manual page gives them.
using json = nlohmann::ordered_json;

std::string dumped(const json &value)
{
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json task_object(const Job &job, const Task &task, std::vector<Fault>::const_iterator &fault,
		 std::vector<Fault>::const_iterator end)
{
	const std::string *node = job.node_of(task);
	const auto *set = job.set_of(task);
	json faults = json::array();
	for (; fault != end && fault->first == task.number; ++fault)
		faults.push_back(fault->what);
	return {{"task", task.number},
		{"node", node ? json(*node) : json()},
		{"lines", task.lines},
		{"running", task.running_read ? json(task.running) : json()},
		{"rows", task.rows_read == 2 ? json(cpu_list(task.rows)) : json()},
		{"set", set ? json(cpu_list(set->first)) : json()},
		{"set_by", set ? json(set->second == Launcher::slurm ? "Slurm" : "Open MPI") : json()},
		{"faults", faults}};
}

// Each element of a list on a line of its own.
std::string list(const std::vector<std::string> &items)
{
	std::string out = "[";
	for (size_t k = 0; k < items.size(); ++k)
		out += (k == 0 ? "\n  " : ",\n  ") + items[k];
	return out + (items.empty() ? "]" : "\n]");
}

} // namespace

std::string json_report(const Job &job, const Report &report)
{
	std::vector<std::string> tasks;
	std::vector<std::string> missing;
	auto fault = report.faults.cbegin();
	json launch = {{"command", report.launched}, {"said", job.said}, {"faults", json::array()}};
	for (; fault != report.faults.cend() && fault->first < 0; ++fault)
		launch["faults"].push_back(fault->what);
	job.tasks.each([&](const Task &task) {
		// The tasks before it that printed nothing and no launcher named.
		for (; fault != report.faults.cend() && fault->first < task.number; ++fault)
			missing.push_back(dumped({{"first", fault->first}, {"last", fault->last}}));
		tasks.push_back(dumped(task_object(job, task, fault, report.faults.cend())));
	});
	for (; fault != report.faults.cend(); ++fault)
		missing.push_back(dumped({{"first", fault->first}, {"last", fault->last}}));
	std::vector<std::string> shared;
	for (const Shared &cpu : report.shared)
		shared.push_back(dumped({{"node", cpu.node}, {"cpu", cpu.cpu}, {"tasks", cpu.tasks}}));
	const json unread = {{"count", job.unread}, {"first", job.errors}};
	const json sums = {{"tasks", report.tasks},
			   {"nodes", report.nodes},
			   {"faults", report.faults.size()},
			   {"shared", report.shared.size()},
			   {"text", summary(report)}};
	const std::string launched = report.launched.empty() ? "" : "\"launch\": " + dumped(launch) + ",\n";
	return "{\n" + launched + "\"tasks\": " + list(tasks) + ",\n\"missing\": " + list(missing) + ",\n\"shared\": " + list(shared) +
	       ",\n\"unread\": " + dumped(unread) + ",\n\"summary\": " + dumped(sums) + "\n}\n";
}

} // namespace job
