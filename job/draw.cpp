// SPDX-License-Identifier: MIT
// The job drawn: a row a node, a cell a CPU of 0 to 47, each cell the task
// whose rows show it, as text (--map) or as a picture (--svg).
#include "job.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace job {
namespace {

// Both are negative, so that widest_task can tell a task's number from them by its sign.
constexpr long none = -1;
constexpr long shared = -2;

struct Row {
	std::string label;
	std::vector<long> cells; // a task, none or shared, for each CPU
};

// "node2" before "node10": runs of digits compare as numbers.
bool natural_less(const std::string &a, const std::string &b)
{
	size_t i = 0;
	size_t j = 0;
	while (i < a.size() && j < b.size()) {
		bool digits = std::isdigit(static_cast<unsigned char>(a[i])) != 0 && std::isdigit(static_cast<unsigned char>(b[j])) != 0;
		if (!digits) {
			if (a[i] != b[j])
				return a[i] < b[j];
			++i;
			++j;
			continue;
		}
		// Each run is compared as text, never converted, so its length cannot overflow a number.
		// Without leading zeros the longer run is the larger, and runs of one length compare digit
		// by digit: "2" comes before "10" by length alone.
		size_t ei = i;
		size_t ej = j;
		while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])) != 0)
			++ei;
		while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])) != 0)
			++ej;
		std::string_view da = std::string_view(a).substr(i, ei - i);
		std::string_view db = std::string_view(b).substr(j, ej - j);
		while (da.size() > 1 && da.front() == '0')
			da.remove_prefix(1);
		while (db.size() > 1 && db.front() == '0')
			db.remove_prefix(1);
		if (da.size() != db.size())
			return da.size() < db.size();
		if (da != db)
			return da < db;
		i = ei;
		j = ej;
	}
	// All compared so far is equal, so the name that ends first is the lesser. "node7" and
	// "node007" are neither less than the other, and the stable sort keeps them in the order they
	// were first seen.
	return i == a.size() && j < b.size();
}

// A row for each node, in order; a task of no known node has one of its own.
std::vector<Row> rows_of(const Job &job)
{
	// The index in rows of each label's row, which holds only while rows grows at its end: the
	// sort has to wait until every task is placed.
	std::map<std::string, size_t> by_node;
	std::vector<Row> rows;
	job.tasks.each([&](const Task &task) {
		// A task without both its rows is not drawn, and a node with only such tasks gets no row.
		if (task.rows_read != 2)
			return;
		const std::string *node = job.node_of(task);
		std::string label = node ? *node : "task " + std::to_string(task.number);
		auto [at, added] = by_node.try_emplace(label, rows.size());
		if (added)
			rows.push_back({label, std::vector<long>(row_cpus, none)});
		// Taken after the push_back, which may move the rows.
		std::vector<long> &cells = rows[at->second].cells;
		for (size_t cpu = 0; cpu < row_cpus; ++cpu)
			if (task.rows[cpu])
				cells[cpu] = cells[cpu] == none ? task.number : shared;
	});
	std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return natural_less(a.label, b.label); });
	return rows;
}

size_t widest_label(const std::vector<Row> &rows)
{
	size_t widest = 4;
	for (const Row &row : rows)
		widest = std::max(widest, row.label.size());
	return widest;
}

// The digits of the largest task's number, a cell's width.
size_t widest_task(const std::vector<Row> &rows)
{
	// At least 1, the room that "." and "*" take, so that the padding in map never goes below
	// zero.
	size_t widest = 1;
	for (const Row &row : rows)
		for (long cell : row.cells)
			if (cell >= 0)
				widest = std::max(widest, std::to_string(cell).size());
	return widest;
}

std::string padded(std::string text, size_t width)
{
	text.resize(std::max(text.size(), width), ' ');
	return text;
}

// A colour for each task, neighbours far apart on the wheel.
std::string colour(long task)
{
	double hue = std::fmod(static_cast<double>(task) * 137.508, 360.0) / 60.0;
	double x = 1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0);
	double rgb[3] = {0, 0, 0};
	int sector = static_cast<int>(hue);
	const int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
	rgb[order[sector % 6][0]] = 1.0;
	rgb[order[sector % 6][1]] = x;
	char text[8];
	// From 80 to 230, so no task gets the black of a shared cell or the #eeeeee of an empty one,
	// and each channel is two hex digits: with "#" and the final null they fill the 8 bytes of
	// text.
	auto channel = [](double v) { return static_cast<unsigned>(std::lround(80 + v * 150)); };
	std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
	return text;
}

std::string escaped(const std::string &text)
{
	// One pass over the input, so the "&" of an entity written here is not escaped again.
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		// A node's name may hold bytes that are not UTF-8, which XML is.
		default: out += static_cast<unsigned char>(c) < 0x7f ? c : '?';
		}
	}
	return out;
}

} // namespace

std::string map(const Job &job)
{
	const std::vector<Row> rows = rows_of(job);
	const size_t width = widest_task(rows);
	const size_t label = widest_label(rows);
	std::string out = padded("CPU", label);
	// A group of 12 cells takes two blanks, then 12 * (width + 1) - 1 characters, 35 at width 2,
	// so each number stands over the left edge of its group.
	for (size_t cpu = 0; cpu < row_cpus; cpu += 12)
		out += "  " + padded(std::to_string(cpu), 12 * (width + 1) - 1);
	while (!out.empty() && out.back() == ' ')
		out.pop_back();
	out += "\n";
	for (const Row &row : rows) {
		std::string line = padded(row.label, label);
		for (size_t cpu = 0; cpu < row_cpus; ++cpu) {
			long cell = row.cells[cpu];
			std::string text = cell == none ? "." : cell == shared ? "*" : std::to_string(cell);
			line += (cpu % 12 == 0 ? "  " : " ") + std::string(width - text.size(), ' ') + text;
		}
		out += line + "\n";
	}
	return out + "each cell a CPU, the task whose rows show it; * where two tasks share it, . none\n";
}

namespace {

// In pixels: the distance from one cell to the next, and where the first cell starts.
struct Grid {
	size_t cell;
	size_t left;
	size_t top;
};

// Where a CPU's column starts: a gap after every 12 CPUs, as in the rows.
size_t x_of(const Grid &grid, size_t cpu)
{
	// The division drops the remainder, so CPU 11 has no gap before it and CPU 12 has one of 6:
	// with left 44 and cell 16 it starts at 44 + 192 + 6 = 242.
	return grid.left + cpu * grid.cell + cpu / 12 * 6;
}

// TEXT goes in as it is, so a caller must escape a node's name first.
std::string text_at(size_t x, size_t y, const std::string &text, const char *fill = "black")
{
	return R"(<text x=")" + std::to_string(x) + R"(" y=")" + std::to_string(y) + R"(" fill=")" + fill + R"(">)" + text +
	       "</text>\n";
}

// A CPU's cell: its task's colour and number, black where tasks share it.
std::string svg_cell(const Grid &grid, const std::string &label, size_t row, size_t cpu, long task)
{
	const size_t y = grid.top + row * grid.cell;
	std::string fill = task == none ? "#eeeeee" : task == shared ? "#000000" : colour(task);
	std::string what = task == none ? "no task" : task == shared ? "shared by two tasks" : "task " + std::to_string(task);
	std::string out = R"(<rect x=")" + std::to_string(x_of(grid, cpu)) + R"(" y=")" + std::to_string(y);
	// Two pixels less than the grid's step leave a white line between neighbours.
	out += R"(" width=")" + std::to_string(grid.cell - 2) + R"(" height=")" + std::to_string(grid.cell - 2);
	// A browser shows the title as a tooltip, so an empty cell tells its node and CPU too.
	out += R"(" fill=")" + fill + R"("><title>)" + escaped(label) + " CPU " + std::to_string(cpu) + ": " + what;
	out += "</title></rect>\n";
	if (task == none)
		return out;
	const size_t x = x_of(grid, cpu) + 2;
	return out + (task == shared ? text_at(x, y + grid.cell - 5, "*", "white") : text_at(x, y + grid.cell - 5, std::to_string(task)));
}

} // namespace

std::string svg(const Job &job)
{
	const std::vector<Row> rows = rows_of(job);
	const size_t digits = widest_task(rows);
	// A cell widens with the largest number: one digit keeps the least, 16, and three take 7 * 3 +
	// 4 = 25.
	const Grid grid{std::max<size_t>(16, 7 * digits + 4), 8 * widest_label(rows) + 12, 24};
	// The column after CPU 47 is the right edge of the cells, all gaps counted.
	const size_t width = x_of(grid, row_cpus) + 8;
	// The 36 below the rows hold the legend, whose baseline is 12 above the bottom: two rows of 16
	// make 24 + 32 + 36 = 92.
	const size_t height = grid.top + rows.size() * grid.cell + 36;
	std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width=")";
	out += std::to_string(width) + R"(" height=")" + std::to_string(height);
	out += R"(" font-family="monospace" font-size="11">
<rect width="100%" height="100%" fill="white"/>
)";
	for (size_t cpu = 0; cpu < row_cpus; cpu += 4)
		out += text_at(x_of(grid, cpu) + 2, 16, std::to_string(cpu));
	for (size_t r = 0; r < rows.size(); ++r) {
		// The y of an SVG text is its baseline, so the label is set from the bottom of its row,
		// not the top.
		out += text_at(4, grid.top + (r + 1) * grid.cell - 4, escaped(rows[r].label));
		for (size_t cpu = 0; cpu < row_cpus; ++cpu)
			out += svg_cell(grid, rows[r].label, r, cpu, rows[r].cells[cpu]);
	}
	out += text_at(4, height - 12, "each cell a CPU of 0 to 47, coloured by the task whose rows show it; black (*): a CPU two tasks share");
	return out + "</svg>\n";
}

} // namespace job
