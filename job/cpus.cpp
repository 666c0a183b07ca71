// SPDX-License-Identifier: MIT
// CPU sets, and the lists, masks and numbers launchers write them in.
#include "job.hpp"

#include <algorithm>

namespace job {

// FIRST must not exceed LAST. The first search stops at the first range that ends at FIRST - 1 or
// later, the second at the first that begins past LAST + 1, and what lies between is merged: with
// 0-2 and 6-8 held, adding 3-5 leaves 0-8 alone.
void CpuSet::add(int first, int last)
{
	// The ranges that touch or overlap FIRST to LAST become one.
	// 64 bits, where long is 32: the CPU after INT_MAX.
	auto at = std::lower_bound(ranges_.begin(), ranges_.end(), first, [](const std::pair<int, int> &range, int cpu) {
		return int64_t{range.second} + 1 < cpu;
	});
	const auto apart = [last](const std::pair<int, int> &range) { return range.first > int64_t{last} + 1; };
	auto past = std::find_if(at, ranges_.end(), apart);
	if (past == at) {
		ranges_.insert(at, {first, last});
		return;
	}
	at->first = std::min(at->first, first);
	// The ranges are sorted, so the last one merged has the highest end; it must be read before
	// the erase drops it.
	at->second = std::max(std::prev(past)->second, last);
	ranges_.erase(std::next(at), past);
}

bool CpuSet::contains(int cpu) const
{
	// The first range that ends at CPU or later is the only one that can hold it.
	auto at = std::lower_bound(ranges_.begin(), ranges_.end(), cpu,
				   [](const std::pair<int, int> &range, int value) { return range.second < value; });
	return at != ranges_.end() && at->first <= cpu;
}

RowMask CpuSet::in_rows() const
{
	RowMask rows;
	for (const auto &[first, last] : ranges_)
		for (int cpu = std::max(first, 0); cpu <= last && cpu < row_cpus; ++cpu)
			rows.set(static_cast<size_t>(cpu));
	return rows;
}

// Ranges may come in any order and overlap, since add merges them; "", "1," and "5-3" give none.
std::optional<CpuSet> parse_list(std::string_view list)
{
	CpuSet cpus;
	if (list.empty())
		return std::nullopt;
	for (;;) {
		std::optional<int> first = read_number<int>(list);
		std::optional<int> last = first;
		if (first && !list.empty() && list.front() == '-') {
			list.remove_prefix(1);
			last = read_number<int>(list);
		}
		if (!first || !last || *last < *first)
			return std::nullopt;
		cpus.add(*first, *last);
		if (list.empty())
			return cpus;
		if (list.front() != ',')
			return std::nullopt;
		list.remove_prefix(1);
	}
}

std::optional<CpuSet> parse_mask(std::string_view hex)
{
	CpuSet cpus;
	int bit = 0;
	bool any = false;
	// From the last digit back, as that holds the lowest bits. A comma moves no bit: "1,00000000"
	// is CPU 32.
	for (size_t k = hex.size(); k-- > 0;) {
		if (hex[k] == ',')
			continue;
		size_t digit = std::string_view("0123456789abcdef").find(hex[k]);
		if (digit == std::string_view::npos)
			digit = std::string_view("0123456789ABCDEF").find(hex[k]);
		if (digit == std::string_view::npos)
			return std::nullopt;
		any = true;
		for (int b = 0; b < 4; ++b)
			if ((digit >> b & 1U) != 0)
				cpus.add(bit + b, bit + b);
		bit += 4;
	}
	// A mask of zeros is an empty set, but a text without a digit is none.
	if (!any)
		return std::nullopt;
	return cpus;
}

std::string cpu_list(const CpuSet &cpus)
{
	std::string list;
	for (const auto &[first, last] : cpus.ranges()) {
		list += (list.empty() ? "" : ",") + std::to_string(first);
		if (last > first)
			list += "-" + std::to_string(last);
	}
	return list.empty() ? "none" : list;
}

std::string cpu_list(const RowMask &rows)
{
	CpuSet cpus;
	for (int cpu = 0; cpu < row_cpus; ++cpu)
		if (rows[static_cast<size_t>(cpu)])
			cpus.add(cpu, cpu);
	return cpu_list(cpus);
}

std::string printable(std::string_view text)
{
	constexpr size_t most = 80;
	std::string shown = "\"";
	for (char c : text.substr(0, most)) {
		auto byte = static_cast<unsigned char>(c);
		// Each byte outside printable ASCII becomes one "?".
		shown += byte >= 0x20 && byte < 0x7f ? c : '?';
	}
	return shown + (text.size() > most ? "...\"" : "\"");
}

} // namespace job
