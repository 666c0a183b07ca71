// SPDX-License-Identifier: MIT
// Each line a job printed, known by its form alone: a task's line behind
// its launcher's tag (srun -l, Open MPI's --tag-output, MPICH's
// -prepend-rank) or untagged, in a source of one task's lines, and the
// lines in which a launcher says where it put each task and what it set.
#include "job.hpp"

#include <algorithm>
#include <cstring>

namespace job {
namespace {

// The lines it could not read that it keeps, to name them.
constexpr size_t errors_kept = 20;
// The lines out of form it keeps of a task.
constexpr size_t out_of_form_kept = 4;

inline bool starts(std::string_view text, std::string_view prefix)
{
	return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// starts(), kept out of line for the words of Open MPI's report: inlined,
// the comparison leaves a piece of a word ("boun") among the code's bytes,
// which lintian takes for a misspelling.
[[gnu::noinline]] bool starts_words(std::string_view text, std::string_view words)
{
	return starts(text, words);
}

// TEXT starts with PREFIX, which it then leaves behind.
bool expect(std::string_view &text, std::string_view prefix)
{
	if (!starts(text, prefix))
		return false;
	text.remove_prefix(prefix.size());
	return true;
}

size_t digits(std::string_view text)
{
	size_t k = 0;
	while (k < text.size() && text[k] >= '0' && text[k] <= '9')
		++k;
	return k;
}

// The digits TEXT starts with, which it then leaves behind, as a tag or
// a report names a task: NUMBER, or READABLE false where it is past a
// long, which no job has.  Out parameters, not optionals: this is the
// reader's hottest path.
bool task_number(std::string_view &text, long &number, bool &readable)
{
	if (text.empty() || text.front() < '0' || text.front() > '9')
		return false;
	readable = read_number(text, number);
	if (!readable)
		text.remove_prefix(digits(text));
	return true;
}

struct Tagged {
	long task = 0;
	bool readable = true; // false where the tag's number is past reading
	std::string_view text;
};

// "  3: TEXT" (srun -l), "[1,3]<stdout>: TEXT" (Open MPI; 4.1 has no
// space after its tag), "[3] TEXT" (MPICH)
bool tagged(std::string_view line, Tagged &tag)
{
	size_t spaces = 0;
	while (spaces < line.size() && line[spaces] == ' ')
		++spaces;
	tag.text = line.substr(spaces);
	if (task_number(tag.text, tag.task, tag.readable) && expect(tag.text, ": "))
		return true;
	tag.text = line;
	if (!expect(tag.text, "[") || !task_number(tag.text, tag.task, tag.readable))
		return false;
	if (expect(tag.text, "] "))
		return true;
	// The first number was the job's; the second is the rank.
	bool readable = true;
	if (expect(tag.text, ",") && task_number(tag.text, tag.task, readable) &&
	    (expect(tag.text, "]<stdout>:") || expect(tag.text, "]<stderr>:"))) {
		tag.readable = tag.readable && readable;
		expect(tag.text, " ");
		return true;
	}
	return false;
}

// The task a file of one task's lines is named by: the last number of its
// name ("out.3", "job.o1234.7"), if any; READABLE false where that number
// is past a long.
std::optional<long> named_task(std::string_view name, bool &readable)
{
	name.remove_prefix(std::min(name.size(), name.find_last_of('/') + 1));
	size_t end = name.find_last_of("0123456789");
	readable = true;
	if (end == std::string_view::npos)
		return std::nullopt;
	size_t begin = name.find_last_not_of("0123456789", end);
	std::string_view number = name.substr(begin == std::string_view::npos ? 0 : begin + 1);
	std::optional<long> task = read_number<long>(number);
	readable = task.has_value();
	return task;
}

bool text_only(std::string_view text)
{
	return std::all_of(text.begin(), text.end(), [](char c) {
		auto byte = static_cast<unsigned char>(c);
		return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
	});
}

// The 24 CPUs a row shows, a bit each, the first digit lowest; none
// where the text is not a row.  Eight digits at a time: each byte must be
// '0' or '1', and a multiply gathers their low bits into one byte.
std::optional<unsigned long> row(std::string_view text)
{
	if (text.size() != 25 || text[12] != ' ')
		return std::nullopt;
	unsigned long bits = 0;
	constexpr size_t starts_of_eight[] = {0, 4, 13, 17};
	constexpr unsigned shifts[] = {0, 4, 12, 16};
	for (size_t k = 0; k < 4; ++k) {
		uint64_t eight = 0;
		std::memcpy(&eight, text.data() + starts_of_eight[k], sizeof eight);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		eight = __builtin_bswap64(eight);
#endif
		if ((eight & 0xfefefefefefefefeULL) != 0x3030303030303030ULL)
			return std::nullopt;
		const uint64_t gathered = ((eight & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
		bits |= static_cast<unsigned long>(gathered) << shifts[k];
	}
	return bits;
}

// "running on CPU N" as the program prints N: -1, or a CPU with no sign
// and no leading zero; none where it is not that line.
std::optional<std::optional<int>> running_line(std::string_view text)
{
	if (!expect(text, "running on CPU "))
		return std::nullopt;
	if (text == "-1")
		return std::optional<int>();
	if (text.size() > 1 && text.front() == '0')
		return std::nullopt;
	std::optional<int> cpu = read_number<int>(text);
	if (!cpu || !text.empty())
		return std::nullopt;
	return cpu;
}

// "[node1:00446] WORDS": a line Open MPI's daemons write of themselves
bool ompi_message(std::string_view text)
{
	if (!expect(text, "["))
		return false;
	size_t colon = text.find(':');
	size_t close = text.find("] ");
	if (colon == std::string_view::npos || close == std::string_view::npos || colon > close || colon == 0)
		return false;
	std::string_view pid = text.substr(colon + 1, close - colon - 1);
	return !pid.empty() && digits(pid) == pid.size();
}

// The launcher's own words, which say nothing of a task's CPUs.
bool launcher_message(std::string_view text)
{
	for (std::string_view who : {"srun: ", "salloc: ", "sbatch: ", "slurmstepd: ", "mem-bind=", "[mpiexec@", "[proxy:"})
		if (starts(text, who))
			return true;
	return ompi_message(text);
}

} // namespace

// Eight bytes at a time, each word mixed in by a multiply; a multiply
// carries a change only upwards, so the end folds the high half down,
// twice: the texts are a launcher's, not chosen to collide.
uint64_t TextIndex::hash(std::string_view text)
{
	constexpr uint64_t odd = 0x9e3779b97f4a7c15ULL;
	uint64_t hash = text.size();
	size_t at = 0;
	for (; at + 8 <= text.size(); at += 8) {
		uint64_t word = 0;
		std::memcpy(&word, text.data() + at, sizeof word);
		hash = (hash ^ word) * odd;
	}
	uint64_t tail = 0;
	for (; at < text.size(); ++at)
		tail = tail << 8 | static_cast<unsigned char>(text[at]);
	hash = (hash ^ tail) * odd;
	hash = (hash ^ hash >> 32) * odd;
	return hash ^ hash >> 32;
}

const uint32_t *TextIndex::find(std::string_view text) const
{
	for (size_t k = home(text);; k = (k + 1) & (slots_.size() - 1)) {
		const Slot &slot = slots_[k];
		if (!slot.used)
			return nullptr;
		if (slot.text == text)
			return &slot.value;
	}
}

void TextIndex::add(std::string_view text, uint32_t value)
{
	if (2 * (used_ + 1) > slots_.size()) {
		std::vector<Slot> old(2 * slots_.size());
		old.swap(slots_);
		for (const Slot &slot : old)
			if (slot.used)
				place(slot);
	}
	place({text, value, true});
	++used_;
}

void TextIndex::place(const Slot &slot)
{
	size_t k = home(slot.text);
	while (slots_[k].used)
		k = (k + 1) & (slots_.size() - 1);
	slots_[k] = slot;
}

// A task's lines start otherwise than any launcher's: the test every line
// takes, so inline.
inline bool Reader::maybe_launchers(std::string_view text)
{
	switch (text.empty() ? '\0' : text.front()) {
	case 'c': case '[': case 's': case 'm': return true;
	default: return false;
	}
}

void Reader::error(std::string what)
{
	if (job_.errors.size() < errors_kept)
		job_.errors.push_back(std::move(what));
	++job_.unread;
}

void Reader::all_on(std::string_view node_name)
{
	const uint32_t where = node(node_name);
	std::vector<long> unplaced;
	job_.tasks.each([&](const Task &task) {
		if (task.node == 0)
			unplaced.push_back(task.number);
	});
	for (long number : unplaced)
		job_.tasks.at(number).node = where;
}

std::string Reader::place() const
{
	return source_->name + ":" + std::to_string(source_->number);
}

size_t Reader::begin(std::string source, From from)
{
	source_ = &sources_.emplace_back();
	source_->name = std::move(source);
	source_->from = from;
	return sources_.size() - 1;
}

// Lines split where they end; a line longer than any a job prints is
// named, not kept.
void Reader::bytes(std::string_view block)
{
	Source &source = *source_;
	source.any_bytes = source.any_bytes || !block.empty();
	while (!block.empty()) {
		const void *newline = std::memchr(block.data(), '\n', block.size());
		if (newline == nullptr) {
			source.too_long = source.too_long || source.partial.size() + block.size() > longest_line;
			if (source.too_long)
				source.partial.clear();
			else
				source.partial.append(block);
			return;
		}
		auto length = static_cast<size_t>(static_cast<const char *>(newline) - block.data());
		++source.number;
		if (source.partial.empty() && !source.too_long) {
			// A whole line in the block, as nearly every line is.
			if (length > longest_line)
				too_long_line();
			else
				line(block.substr(0, length));
		} else {
			if (source.too_long || source.partial.size() + length > longest_line) {
				too_long_line();
			} else {
				source.partial.append(block.substr(0, length));
				line(source.partial);
			}
			source.partial.clear();
			source.too_long = false;
		}
		block.remove_prefix(length + 1);
	}
}

void Reader::too_long_line()
{
	error(place() + ": a line of more than " + std::to_string(longest_line) + " bytes");
}

void Reader::end(const std::string &why)
{
	if (source_->too_long || !source_->partial.empty())
		bytes("\n");
	if (!why.empty())
		error(source_->name + ": " + why);
	else if (!source_->any_bytes && source_->from == From::file)
		error(source_->name + ": empty");
	if (source_->untagged.lines == 0)
		return;
	bool readable = true;
	const std::optional<long> named = named_task(source_->name, readable);
	if (!readable) {
		error(source_->name + ": a task's number past any job's in its name");
		job_.unread += source_->untagged.lines - 1;
	} else if (source_->untagged_starts > 1) {
		error(source_->name + ": the lines of " + std::to_string(source_->untagged_starts) +
		      " tasks, none tagged with its task: tag them (srun -l, mpirun --tag-output, mpiexec -prepend-rank)");
	} else if (source_->tagged || (!named && source_->untagged_starts == 0)) {
		for (std::string &what : source_->untagged_errors)
			error(std::move(what));
		job_.unread += source_->untagged.lines - static_cast<long>(source_->untagged_errors.size());
	} else {
		Task &task = job_.tasks.at(named.value_or(0));
		if (task.lines == 0) {
			source_->untagged.number = task.number;
			source_->untagged.node = task.node;
			source_->untagged.set = task.set;
			task = source_->untagged;
		} else {
			task.lines += source_->untagged.lines;
			task.out_of_form = task.out_of_form || source_->untagged.out_of_form;
		}
		std::vector<std::string> &kept = job_.out_of_form[task.number];
		for (std::string &out_of_form : source_->untagged_out_of_form)
			if (kept.size() < out_of_form_kept)
				kept.push_back(std::move(out_of_form));
		if (kept.empty())
			job_.out_of_form.erase(task.number);
	}
	source_->untagged = Task();
}

void Reader::line(std::string_view text)
{
	if (!text.empty() && text.back() == '\r')
		text.remove_suffix(1);
	// A launcher's line may stand behind a task's tag too (srun -l,
	// Open MPI's <stderr>).
	if (Tagged tag; tagged(text, tag)) {
		source_->tagged = true;
		if (maybe_launchers(tag.text) && launcher_line(tag.text))
			return;
		if (!tag.readable)
			error(place() + ": a task's number past any job's: " + printable(text));
		else
			task_line(job_.tasks.at(tag.task), tag.text);
		return;
	}
	if (!text_only(text)) {
		error(place() + ": not text");
		return;
	}
	if (!launcher_line(text))
		untagged(text);
}

void Reader::untagged(std::string_view text)
{
	const bool starting = starts(text, "running on CPU ");
	if (source_->from != From::file && !starting) {
		launcher_said(text);
		return;
	}
	if (starting)
		++source_->untagged_starts;
	if (source_->untagged_errors.size() < errors_kept)
		source_->untagged_errors.push_back(place() + ": neither a task's line nor its launcher's: " + printable(text));
	task_line(source_->untagged, text);
}

// The Kth line of a task: "running on CPU N", "CPU affinity found: ",
// then its two rows; any more only count.
void Reader::task_line(Task &task, std::string_view text)
{
	long k = ++task.lines;
	bool fits = true;
	if (k == 1) {
		std::optional<std::optional<int>> running = running_line(text);
		fits = running.has_value();
		task.running_read = fits && running->has_value();
		task.running = task.running_read ? **running : -1;
	} else if (k == 2) {
		fits = text == "CPU affinity found: ";
	} else if (k <= 4) {
		std::optional<unsigned long> bits = row(text);
		fits = bits.has_value();
		if (fits) {
			++task.rows_read;
			task.rows |= RowMask(*bits) << static_cast<size_t>(k - 3) * 24;
		}
	}
	if (!fits)
		keep_out_of_form(task, k, text);
}

// Kept out of task_line, whose every call would otherwise pay for the
// strings of this one.
[[gnu::noinline]] void Reader::keep_out_of_form(Task &task, long k, std::string_view text)
{
	if (!text_only(text)) {
		error(place() + ": not text");
		return;
	}
	task.out_of_form = true;
	// The lines out of form of a task, but those of a source's untagged
	// lines until it ends.
	std::vector<std::string> &kept = &task == &source_->untagged ? source_->untagged_out_of_form : job_.out_of_form[task.number];
	if (kept.size() < out_of_form_kept)
		kept.push_back("line " + std::to_string(k) + " is " + printable(text) + " (" + place() + ")");
}

bool Reader::launcher_line(std::string_view text)
{
	if (!maybe_launchers(text))
		return false;
	if (starts(text, "cpu-bind=")) {
		slurm_line(text);
		return true;
	}
	if (starts(text, "[") && ompi_line(text))
		return true;
	if (!launcher_message(text))
		return false;
	// Which the run form shows: srun's "error: ... task 3: Exited".
	if (source_->from != From::file)
		launcher_said(text);
	return true;
}

void Reader::launcher_said(std::string_view text)
{
	if (job_.said.size() < errors_kept)
		job_.said.push_back(place() + ": " + printable(text));
	++job_.words;
}

uint32_t Reader::node(std::string_view name)
{
	if (last_node_ != 0 && job_.nodes[last_node_ - 1] == name)
		return last_node_;
	auto found = node_index_.find(name);
	if (found == node_index_.end()) {
		if (name.empty() || !text_only(name)) {
			error(place() + ": a node's name that is not text");
			return 0;
		}
		job_.nodes.emplace_back(name);
		found = node_index_.emplace(std::string(name), static_cast<uint32_t>(job_.nodes.size())).first;
	}
	return last_node_ = found->second;
}

// The set a launcher's TEXT names, each text read once: 0 for none, or
// nothing, with WHY, where READ cannot tell.
template <typename Read>
std::optional<uint32_t> Reader::set(SetForm form, std::string_view text, Launcher launcher, Read read)
{
	TextIndex &index_of = set_index_[static_cast<size_t>(form)];
	if (const uint32_t *found = index_of.find(text))
		return *found;
	std::optional<CpuSet> cpus = read();
	if (!cpus)
		return std::nullopt;
	uint32_t index = 0;
	if (!cpus->empty()) {
		job_.sets.emplace_back(std::move(*cpus), launcher);
		index = static_cast<uint32_t>(job_.sets.size());
	}
	index_of.add(set_texts_.emplace_back(text), index);
	return index;
}

// Slurm's --cpu-bind=verbose: "cpu-bind=MASK - node1, task  0  0 [1829]: mask 0x1 set"
void Reader::slurm_line(std::string_view text)
{
	size_t dash = text.find(" - ");
	size_t comma = text.find(", task ", dash);
	size_t mask = text.find(": mask 0x", comma);
	std::string_view rest = comma == std::string_view::npos ? "" : text.substr(comma + 7);
	rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
	long number = 0;
	bool readable = false;
	std::string_view hex = mask == std::string_view::npos ? "" : text.substr(mask + 9);
	hex = hex.substr(0, hex.find(' '));
	// A mask of none: Slurm left the task what slurmd had.
	std::optional<uint32_t> cpus;
	if (mask != std::string_view::npos && task_number(rest, number, readable) && readable)
		cpus = set(SetForm::slurm, hex, Launcher::slurm, [&] { return parse_mask(hex); });
	if (!cpus) {
		error(place() + ": a line of Slurm's not in the form of --cpu-bind=verbose: " + printable(text));
		return;
	}
	uint32_t where = node(text.substr(dash + 3, comma - dash - 3));
	Task &task = job_.tasks.at(number);
	task.node = where;
	if (*cpus != 0)
		task.set = *cpus;
}

namespace {

// Open MPI 4.1's map, "[./B/./.]": a hardware thread a mark, in hwloc's
// logical order, B where bound.
std::optional<CpuSet> ompi41_cpus(std::string_view map, const Topology &topology, std::string &why)
{
	CpuSet cpus;
	int pu = 0;
	for (char c : map) {
		if (c == 'B') {
			std::optional<int> cpu = topology.pu(pu);
			if (!cpu) {
				why = "marks PU L#" + std::to_string(pu) + ", which the topology lacks";
				return std::nullopt;
			}
			cpus.add(*cpu, *cpu);
		}
		if (c == 'B' || c == '.')
			++pu;
	}
	if (cpus.empty()) {
		why = "marks no CPU";
		return std::nullopt;
	}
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

std::optional<CpuSet> ompi50_cpus(const Object &object, const Topology &topology, std::string &why)
{
	std::optional<CpuSet> cpus = topology.cpus(object.type, object.list);
	if (!cpus || cpus->empty())
		why = "names hwloc's " + std::string(object.type) + ":" + std::string(object.list) +
		      (topology.empty() ? ", which only the node's topology tells (lstopo-no-graphics >FILE, then --topology FILE)"
					: ", which the topology lacks");
	return cpus && !cpus->empty() ? cpus : std::nullopt;
}

} // namespace

// Open MPI's --report-bindings:
// 4.1: "[node1:123] MCW rank 2 bound to socket 0[core 1[hwt 0]]: [./B/./.]"
// 5.0: "[node1:123] Rank 2 bound to package[0][core:1]"
bool Reader::ompi_line(std::string_view text)
{
	size_t at = text.find("] MCW rank ");
	const bool drawn = at != std::string_view::npos;
	if (!drawn)
		at = text.find("] Rank ");
	if (at == std::string_view::npos)
		return false;
	std::string_view rest = text.substr(at + (drawn ? 11 : 7));
	long number = 0;
	bool readable = false;
	if (!task_number(rest, number, readable))
		return false;
	const auto said = [this] { return place() + ": Open MPI's report "; };
	if (!readable) {
		error(said() + "names a rank past any job's: " + printable(text));
		return true;
	}
	// The node of the last "[NODE:PID]" before the rank.
	std::string_view node_name = text.substr(0, at);
	node_name.remove_prefix(std::min(node_name.size(), node_name.rfind('[') + 1));
	uint32_t where = node(node_name.substr(0, node_name.find(':')));
	job_.tasks.at(number).node = where;
	if (starts_words(rest, " is not bound"))
		return true;
	// Only this form's part.  4.1's map is found from the front: the
	// objects before it are short, and it is long.
	const size_t marks = drawn ? rest.find(": [") : std::string_view::npos;
	const std::optional<Object> object = drawn ? std::nullopt : ompi50_object(rest);
	if (!starts_words(rest, " bound to ") || (drawn && marks == std::string_view::npos) || (!drawn && !object)) {
		error(said() + "is not in the form of --report-bindings: " + printable(text));
		return true;
	}
	std::string why;
	// 4.1's set is its map's alone, the shorter text to look up.
	const std::string_view marked = drawn ? rest.substr(marks + 2) : "";
	std::optional<uint32_t> cpus =
		drawn ? set(SetForm::ompi41, marked, Launcher::openmpi, [&] { return ompi41_cpus(marked, topology_, why); })
		      : set(SetForm::ompi50, rest, Launcher::openmpi, [&] { return ompi50_cpus(*object, topology_, why); });
	if (!cpus && !text_only(text))
		error(place() + ": not text");
	else if (!cpus)
		error(said() + why + (drawn ? ": " + printable(text) : ""));
	else
		job_.tasks.at(number).set = *cpus;
	return true;
}

} // namespace job
