// SPDX-License-Identifier: MIT
// affinity-job: what every task of a job printed, checked against itself,
// against what its launcher says it set and against the other tasks of
// its node.
#pragma once

#include <bitset>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace job {

// The CPUs a task's rows can show.
constexpr int row_cpus = 48;
using Rows = std::bitset<row_cpus>;

// Which PUs (as the kernel numbers CPUs) each of hwloc's objects holds, as
// lstopo prints a node's topology; every node of the job is taken to be
// of that shape.
class Topology {
public:
	// Reads lstopo's text, whole or --only pu; false on a line it cannot read.
	bool read(std::string_view text, std::string &error);
	// The CPU of PU L#index; without a topology, the PU's own index.
	int pu(int index) const;
	// The CPUs of objects of TYPE (core, pu, package, numa, l3cache...)
	// numbered across the machine in LIST ("0-1,4"); empty if unknown.
	std::vector<int> cpus(std::string_view type, std::string_view list) const;

private:
	struct Open {
		size_t depth;
		std::string type;
		int index;
	};
	bool read_object(std::string_view item, size_t depth, std::vector<Open> &open,
			 std::map<int, std::pair<std::string, int>> &numa_parent, std::string &error);

	std::map<std::string, std::map<int, std::vector<int>>> objects_;
};

struct Task {
	bool seen = false; // a line of its own or of its launcher's named it
	long lines = 0;
	bool running_known = false;
	int running = -1;
	int rows_read = 0;
	Rows rows;
	std::vector<std::string> out_of_form;
	std::string node;
	std::optional<std::vector<int>> set; // the CPUs its launcher says it set
	std::string set_by;                  // "Slurm", "Open MPI"
};

// Where a line stands, said only when something is wrong with it.
struct Place {
	const std::string &source;
	long line;
	std::string str() const { return source + ":" + std::to_string(line); }
};

// Reads a job's lines, from any number of sources, in any order.
class Reader {
public:
	explicit Reader(const Topology &topology) : topology_(topology) {}
	// One line of SOURCE, whose name may give the task of untagged lines.
	void line(const std::string &source, long number, std::string_view text);
	// An error a line or a source gave: "SOURCE:LINE: WHY".
	void error(std::string what) { errors_.push_back(std::move(what)); }
	// Every task by its number; those not seen are there as holes.
	const std::vector<Task> &tasks() const { return tasks_; }
	const std::vector<std::string> &errors() const { return errors_; }

private:
	bool launcher_line(const Place &where, std::string_view text);
	void slurm_line(const Place &where, std::string_view text);
	bool ompi_line(const Place &where, std::string_view text);
	static bool task_line(Task &task, std::string_view text);
	Task *task_at(const Place &where, long number);

	const Topology &topology_;
	std::vector<Task> tasks_;
	std::vector<std::string> errors_;
};

// What the job shows: each fault a line, the CPUs tasks of a node share.
struct Report {
	std::vector<std::string> faults;
	std::vector<std::string> shared;
	long tasks = 0;
	long nodes = 0;
};
Report check(const std::vector<Task> &tasks, std::optional<long> expected);
std::string summary(const Report &report);

// Each node a row of CPUs 0 to 47, each cell the task it belongs to.
std::string map(const std::vector<Task> &tasks);
std::string svg(const std::vector<Task> &tasks);

// Helpers the parts share.
std::string cpu_list(const std::vector<int> &cpus);
std::vector<int> parse_list(std::string_view list);
std::vector<int> mask_cpus(std::string_view hex);
std::string printable(std::string_view text);

} // namespace job
