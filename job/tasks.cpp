// SPDX-License-Identifier: MIT
// The tasks of a job by number.
#include "job.hpp"

#include <algorithm>

namespace job {
namespace {

// The blocks reach this many numbers for each task, and no further.
constexpr size_t numbers_a_task = 4;
constexpr size_t dense_always = 1 << 16;

} // namespace

// The task of a number the blocks reach, made if new.
Task &Tasks::placed(size_t slot)
{
	Block &block = blocks_[slot >> block_bits];
	if (block.tasks.empty())
		block.tasks.resize(block_size);
	Task &task = block.tasks[slot & block_mask];
	if (!block.seen[slot & block_mask]) {
		block.seen[slot & block_mask] = true;
		task.number = static_cast<long>(slot);
		++size_;
	}
	return task;
}

Task &Tasks::add(long number)
{
	auto slot = static_cast<size_t>(number);
	const size_t most = dense_always + numbers_a_task * size_;
	if (number >= 0 && slot >= dense_end_ && slot < most) {
		const size_t end = std::min(most, std::max(slot + 1, 2 * dense_end_));
		dense_end_ = (end + block_mask) & ~block_mask;
		blocks_.resize(dense_end_ >> block_bits);
		// What the map held below the new end moves into the blocks.
		for (auto it = sparse_.lower_bound(0); it != sparse_.end() && static_cast<size_t>(it->first) < dense_end_;) {
			placed(static_cast<size_t>(it->first)) = it->second;
			--size_;
			it = sparse_.erase(it);
		}
	}
	if (number >= 0 && slot < dense_end_)
		return placed(slot);
	auto [found, added] = sparse_.try_emplace(number);
	if (added) {
		found->second.number = number;
		++size_;
	}
	return found->second;
}

const Task *Tasks::find(long number) const
{
	auto slot = static_cast<size_t>(number);
	if (number >= 0 && slot < dense_end_) {
		const Block &block = blocks_[slot >> block_bits];
		return block.seen[slot & block_mask] ? &block.tasks[slot & block_mask] : nullptr;
	}
	auto found = sparse_.find(number);
	return found == sparse_.end() ? nullptr : &found->second;
}

} // namespace job
