// SPDX-License-Identifier: MIT
// The tasks of a job by number.
#include "job.hpp"

#include <algorithm>

namespace job {
namespace {

// The dense index grows to this many numbers for each task, and no further.
constexpr size_t numbers_a_task = 4;
constexpr size_t dense_always = 1 << 16;

} // namespace

Task &Tasks::add(long number)
{
	auto slot = static_cast<size_t>(number);
	const size_t most = dense_always + numbers_a_task * size_;
	if (number >= 0 && slot >= dense_.size() && slot < most) {
		dense_.resize(std::min(most, std::max(slot + 1, 2 * dense_.size())));
		// What the map held below the new end moves into the index.
		for (auto it = sparse_.begin(); it != sparse_.end();) {
			if (static_cast<size_t>(it->first) < dense_.size()) {
				dense_[static_cast<size_t>(it->first)] = it->second;
				it = sparse_.erase(it);
			} else {
				++it;
			}
		}
		if (dense_[slot] != 0)
			return task(dense_[slot] - 1);
	}
	auto index = static_cast<uint32_t>(size_ + 1);
	if (number >= 0 && slot < dense_.size()) {
		dense_[slot] = index;
	} else {
		auto [found, added] = sparse_.try_emplace(number, index);
		if (!added)
			return task(found->second - 1);
	}
	if ((size_ >> block_bits) == blocks_.size())
		blocks_.emplace_back().reserve(size_t{1} << block_bits);
	Task &added = blocks_.back().emplace_back();
	added.number = number;
	++size_;
	return added;
}

const Task *Tasks::find(long number) const
{
	auto slot = static_cast<size_t>(number);
	if (number >= 0 && slot < dense_.size())
		return dense_[slot] == 0 ? nullptr : &task(dense_[slot] - 1);
	auto found = sparse_.find(number);
	return found == sparse_.end() ? nullptr : &task(found->second - 1);
}

std::vector<const Task *> Tasks::sparse_ordered() const
{
	std::vector<const Task *> tasks;
	for (const auto &[number, index] : sparse_)
		tasks.push_back(&task(index - 1));
	std::sort(tasks.begin(), tasks.end(), [](const Task *a, const Task *b) { return a->number < b->number; });
	return tasks;
}

} // namespace job
