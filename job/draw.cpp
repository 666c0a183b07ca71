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
		bool digits = std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]));
		if (!digits) {
			if (a[i] != b[j])
				return a[i] < b[j];
			++i;
			++j;
			continue;
		}
		size_t ei = i;
		size_t ej = j;
		while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
			++ei;
		while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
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
	return a.size() - i < b.size() - j;
}

// A row for each node, in order; a task of no known node has one of its own.
std::vector<Row> rows_of(const std::vector<Task> &tasks)
{
	std::map<std::string, size_t> by_node;
	std::vector<Row> rows;
	for (size_t k = 0; k < tasks.size(); ++k) {
		const Task &task = tasks[k];
		if (!task.seen || task.rows_read != 2)
			continue;
		std::string label = task.node.empty() ? "task " + std::to_string(k) : task.node;
		auto [at, added] = by_node.try_emplace(label, rows.size());
		if (added)
			rows.push_back({label, std::vector<long>(row_cpus, none)});
		std::vector<long> &cells = rows[at->second].cells;
		for (size_t cpu = 0; cpu < row_cpus; ++cpu)
			if (task.rows[cpu])
				cells[cpu] = cells[cpu] == none ? static_cast<long>(k) : shared;
	}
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
	auto channel = [](double v) { return static_cast<unsigned>(std::lround(80 + v * 150)); };
	std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
	return text;
}

std::string escaped(const std::string &text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		default: out += c;
		}
	}
	return out;
}

} // namespace

std::string map(const std::vector<Task> &tasks)
{
	const std::vector<Row> rows = rows_of(tasks);
	size_t width = 1;
	for (const Row &row : rows)
		for (long cell : row.cells)
			if (cell >= 0)
				width = std::max(width, std::to_string(cell).size());
	const size_t label = widest_label(rows);
	std::string out = padded("CPU", label);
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
	return out + "each cell a CPU, the task whose rows show it; * two tasks or more, . none\n";
}

std::string svg(const std::vector<Task> &tasks)
{
	const std::vector<Row> rows = rows_of(tasks);
	size_t digits = 1;
	for (const Row &row : rows)
		for (long cell : row.cells)
			if (cell >= 0)
				digits = std::max(digits, std::to_string(cell).size());
	const size_t cell = std::max<size_t>(16, 7 * digits + 4);
	const size_t left = 8 * widest_label(rows) + 12;
	const size_t top = 24;
	const size_t width = left + row_cpus * cell + (row_cpus / 12 - 1) * 6 + 8;
	const size_t height = top + rows.size() * cell + 36;
	auto x_of = [&](size_t cpu) { return left + cpu * cell + cpu / 12 * 6; };
	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
			  std::to_string(width) + "\" height=\"" + std::to_string(height) +
			  "\" font-family=\"monospace\" font-size=\"11\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
	for (size_t cpu = 0; cpu < row_cpus; cpu += 4)
		out += "<text x=\"" + std::to_string(x_of(cpu) + 2) + "\" y=\"16\">" + std::to_string(cpu) + "</text>\n";
	for (size_t r = 0; r < rows.size(); ++r) {
		const size_t y = top + r * cell;
		out += "<text x=\"4\" y=\"" + std::to_string(y + cell - 4) + "\">" + escaped(rows[r].label) + "</text>\n";
		for (size_t cpu = 0; cpu < row_cpus; ++cpu) {
			long task = rows[r].cells[cpu];
			std::string fill = task == none ? "#eeeeee" : task == shared ? "#000000" : colour(task);
			std::string what = task == none ? "no task" : task == shared ? "shared by two tasks or more" : "task " + std::to_string(task);
			out += "<rect x=\"" + std::to_string(x_of(cpu)) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
			       std::to_string(cell - 2) + "\" height=\"" + std::to_string(cell - 2) + "\" fill=\"" + fill + "\"><title>" +
			       escaped(rows[r].label) + " CPU " + std::to_string(cpu) + ": " + what + "</title></rect>\n";
			if (task == none)
				continue;
			std::string text = task == shared ? "*" : std::to_string(task);
			out += "<text x=\"" + std::to_string(x_of(cpu) + 2) + "\" y=\"" + std::to_string(y + cell - 5) + "\" fill=\"" +
			       (task == shared ? "white" : "black") + "\">" + text + "</text>\n";
		}
	}
	out += "<text x=\"4\" y=\"" + std::to_string(height - 12) +
	       "\">each cell a CPU of 0 to 47, coloured by the task whose rows show it; black (*): two tasks or more</text>\n";
	return out + "</svg>\n";
}

} // namespace job
