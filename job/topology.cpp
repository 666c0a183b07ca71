// SPDX-License-Identifier: MIT
// The node's topology as lstopo prints it, which turns hwloc's logical
// objects, as Open MPI names them, into CPUs.
#include "job.hpp"

namespace job {
namespace {

// The number right after MARK in ITEM ("L#3" -> 3)
std::optional<int> number_after(std::string_view item, std::string_view mark)
{
	size_t at = item.find(mark);
	if (at == std::string_view::npos)
		return std::nullopt;
	item.remove_prefix(at + mark.size());
	return read_number<int>(item);
}

// hwloc's type as Open MPI names it: "Package" -> package, "L3" -> l3cache,
// 4.1's "socket" and "hwt" too
std::string object_type(std::string_view word)
{
	std::string type;
	for (char c : word)
		type += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	if (type == "numanode")
		return "numa";
	if (type == "socket")
		return "package";
	if (type == "hwt")
		return "pu";
	if (type.size() == 2 && type[0] == 'l' && type[1] >= '1' && type[1] <= '9')
		return type + "cache";
	return type;
}

} // namespace

std::optional<int> Topology::pu(int index) const
{
	if (objects_.empty())
		return index;
	auto pus = objects_.find("pu");
	if (pus == objects_.end())
		return std::nullopt;
	auto found = pus->second.find(index);
	if (found == pus->second.end() || found->second.empty())
		return std::nullopt;
	return found->second.ranges().front().first;
}

std::optional<CpuSet> Topology::cpus(std::string_view type, std::string_view list) const
{
	const std::string name = object_type(type);
	std::optional<CpuSet> indexes = parse_list(list);
	// Without a topology a thread is the CPU of its number.
	if (!indexes || (name == "pu" && objects_.empty()))
		return indexes;
	auto kind = objects_.find(name);
	if (kind == objects_.end())
		return std::nullopt;
	// Only the objects the node has, however wide the range.
	CpuSet cpus;
	for (const auto &[first, last] : indexes->ranges()) {
		int64_t found = 0;
		for (auto at = kind->second.lower_bound(first); at != kind->second.end() && at->first <= last; ++at, ++found)
			for (const auto &[low, high] : at->second.ranges())
				cpus.add(low, high);
		if (found != int64_t{last} - first + 1)
			return std::nullopt;
	}
	return cpus;
}

// Each line of lstopo's is objects joined by " + ", each "TYPE L#N", a PU
// "PU L#N (P#CPU)", below its parents by its indentation.  A NUMA node
// stands beside what it serves (hwloc 2), so it holds its parent's PUs.
bool Topology::read(std::string_view text, std::string &error)
{
	std::vector<Open> open;
	while (!text.empty()) {
		std::string_view line = text.substr(0, text.find('\n'));
		text.remove_prefix(std::min(text.size(), line.size() + 1));
		size_t depth = line.find_first_not_of(' ');
		if (depth == std::string_view::npos)
			continue;
		while (!open.empty() && open.back().depth >= depth)
			open.pop_back();
		line.remove_prefix(depth);
		while (!line.empty()) {
			std::string_view item = line.substr(0, line.find(" + "));
			line.remove_prefix(std::min(line.size(), item.size() + 3));
			if (!read_object(item, depth, open, error))
				return false;
		}
	}
	// A NUMA node beside no object but the machine serves all of it.
	for (auto &[index, held] : objects_["numa"])
		if (held.empty()) {
			auto parent = numa_parent_.find(index);
			held = parent == numa_parent_.end() ? all_ : objects_[parent->second.first][parent->second.second];
		}
	if (objects_["pu"].empty()) {
		error = "no PU, as lstopo prints one (\"PU L#0 (P#0)\")";
		return false;
	}
	return true;
}

// One object of a line; a PU adds its CPU to every object open above it.
bool Topology::read_object(std::string_view item, size_t depth, std::vector<Open> &open, std::string &error)
{
	size_t at = item.find(" L#");
	std::optional<int> index = number_after(item, " L#");
	if (!index)
		return true;
	std::string type = object_type(item.substr(0, at));
	objects_[type][*index];
	if (type == "numa" && !open.empty())
		numa_parent_[*index] = {open.back().type, open.back().index};
	open.push_back({depth, type, *index});
	if (type != "pu")
		return true;
	std::optional<int> cpu = number_after(item, "(P#");
	if (!cpu) {
		error = "a PU without its CPU: " + printable(item);
		return false;
	}
	all_.add(*cpu, *cpu);
	for (const Open &object : open)
		objects_[object.type][object.index].add(*cpu, *cpu);
	return true;
}

} // namespace job
