// SPDX-License-Identifier: MIT
// CPU lists and masks as launchers and hwloc write them, and the
// topology that turns hwloc's logical objects into CPUs.
#include "job.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace job {

namespace {

std::vector<int> sorted_unique(std::vector<int> cpus)
{
	std::sort(cpus.begin(), cpus.end());
	cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
	return cpus;
}

} // namespace

std::string cpu_list(const std::vector<int> &cpus)
{
	std::string list;
	for (size_t k = 0; k < cpus.size(); ++k) {
		size_t last = k;
		while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1)
			++last;
		list += (list.empty() ? "" : ",") + std::to_string(cpus[k]);
		if (last > k)
			list += "-" + std::to_string(cpus[last]);
		k = last;
	}
	return list.empty() ? "none" : list;
}

// "0-2,5" -> 0 1 2 5; empty where it is not such a list
std::vector<int> parse_list(std::string_view list)
{
	std::vector<int> cpus;
	while (!list.empty()) {
		std::string_view item = list.substr(0, list.find(','));
		list.remove_prefix(std::min(list.size(), item.size() + 1));
		size_t dash = item.find('-');
		std::string_view low = item.substr(0, dash);
		std::string_view high = dash == std::string_view::npos ? low : item.substr(dash + 1);
		auto value = [](std::string_view digits) {
			long v = digits.empty() || digits.size() > 7 ? -1 : 0;
			for (char c : digits)
				v = c >= '0' && c <= '9' && v >= 0 ? v * 10 + (c - '0') : -1;
			return v;
		};
		long from = value(low);
		long to = value(high);
		if (from < 0 || to < from)
			return {};
		for (long cpu = from; cpu <= to; ++cpu)
			cpus.push_back(static_cast<int>(cpu));
	}
	return sorted_unique(std::move(cpus));
}

// "f0" -> 4 5 6 7; Slurm may group the digits with commas
std::vector<int> mask_cpus(std::string_view hex)
{
	std::vector<int> cpus;
	int bit = 0;
	for (size_t k = hex.size(); k-- > 0;) {
		size_t digit = std::string_view("0123456789abcdef").find(static_cast<char>(std::tolower(hex[k])));
		if (digit == std::string_view::npos)
			continue;
		for (int b = 0; b < 4; ++b)
			if ((digit >> b & 1U) != 0)
				cpus.push_back(bit + b);
		bit += 4;
	}
	std::sort(cpus.begin(), cpus.end());
	return cpus;
}

// TEXT as a message quotes it: cut short, and nothing that is not text
std::string printable(std::string_view text)
{
	constexpr size_t most = 80;
	std::string shown = "\"";
	for (char c : text.substr(0, most)) {
		auto byte = static_cast<unsigned char>(c);
		shown += byte >= 0x20 && byte < 0x7f ? c : '?';
	}
	return shown + (text.size() > most ? "...\"" : "\"");
}

namespace {

// The number right after MARK in ITEM ("L#3" -> 3)
std::optional<int> number_after(std::string_view item, std::string_view mark)
{
	size_t at = item.find(mark);
	if (at == std::string_view::npos)
		return std::nullopt;
	std::string_view digits = item.substr(at + mark.size());
	digits = digits.substr(0, digits.find_first_not_of("0123456789"));
	std::vector<int> value = parse_list(digits);
	if (value.size() != 1)
		return std::nullopt;
	return value[0];
}

// hwloc's type as Open MPI 5.0 names it: "Package" -> package, "L3" -> l3cache
std::string object_type(std::string_view word)
{
	std::string type;
	for (char c : word)
		type += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	if (type == "numanode")
		return "numa";
	if (type.size() >= 2 && type[0] == 'l' && type[1] >= '1' && type[1] <= '9')
		return type.substr(0, 2) + "cache";
	return type;
}

} // namespace

int Topology::pu(int index) const
{
	auto pus = objects_.find("pu");
	if (pus == objects_.end())
		return index;
	auto found = pus->second.find(index);
	return found == pus->second.end() || found->second.empty() ? index : found->second.front();
}

std::vector<int> Topology::cpus(std::string_view type, std::string_view list) const
{
	std::string name = object_type(type);
	if (name == "hwt")
		name = "pu";
	if (name == "socket")
		name = "package";
	// Without a topology a thread is the CPU of its number.
	if (name == "pu" && objects_.empty())
		return parse_list(list);
	auto kind = objects_.find(name);
	std::vector<int> indexes = parse_list(list);
	if (kind == objects_.end() || indexes.empty())
		return {};
	std::vector<int> cpus;
	for (int index : indexes) {
		auto object = kind->second.find(index);
		if (object == kind->second.end())
			return {};
		cpus.insert(cpus.end(), object->second.begin(), object->second.end());
	}
	return sorted_unique(std::move(cpus));
}


// Each line of lstopo's is objects joined by " + ", each "TYPE L#N", a PU
// "PU L#N (P#CPU)", below its parents by its indentation.  A NUMA node
// stands beside what it serves (hwloc 2), so it holds its parent's PUs.
bool Topology::read(std::string_view text, std::string &error)
{
	std::vector<Open> open;
	std::map<int, std::pair<std::string, int>> numa_parent;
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
			if (!read_object(item, depth, open, numa_parent, error))
				return false;
		}
	}
	for (auto &[index, parent] : numa_parent)
		if (objects_["numa"][index].empty())
			objects_["numa"][index] = objects_[parent.first][parent.second];
	if (objects_["pu"].empty()) {
		error = "no PU, as lstopo prints one (\"PU L#0 (P#0)\")";
		return false;
	}
	return true;
}

// One object of a line; a PU adds its CPU to every object open above it.
bool Topology::read_object(std::string_view item, size_t depth, std::vector<Open> &open,
			   std::map<int, std::pair<std::string, int>> &numa_parent, std::string &error)
{
	size_t at = item.find(" L#");
	std::optional<int> index = number_after(item, " L#");
	if (!index)
		return true;
	std::string type = object_type(item.substr(0, at));
	objects_[type][*index];
	if (type == "numa" && !open.empty())
		numa_parent[*index] = {open.back().type, open.back().index};
	open.push_back({depth, type, *index});
	if (type != "pu")
		return true;
	std::optional<int> cpu = number_after(item, "(P#");
	if (!cpu) {
		error = "a PU without its CPU: " + printable(item);
		return false;
	}
	for (const Open &object : open)
		objects_[object.type][object.index].push_back(*cpu);
	return true;
}

} // namespace job
