# SPDX-License-Identifier: MIT
# A Markdown document as records, from the XML of its CommonMark tree
# (cmark-gfm --sourcepos -e table -t xml), a line each:
# FILE LINE SECTION KIND BLOCK ROW COLUMN TEXT, tab-separated, SECTION the
# text of the heading it stands under, "-" where a field does not apply:
#   heading  its text, code spans in backquotes
#   anchor   the heading's anchor, as a renderer makes it
#   link     a link's destination (image: an image's)
#   code     a line of a code block, BLOCK its rank in the section, ROW the line's
#   sample   a code block's first, its marker (the one-line HTML block
#            "<!-- sample: TEST ... -->" right before it, at its depth) or "-"
#   orphan   a marker that stands before no code block
#   cell     a table's cell, BLOCK the table's rank in the section, ROW 1
#            its header's
#   span     a code span's text, wherever it stands
#   text     a text's, in a paragraph or a list
# A tab in a text stands as "\t", a backslash as "\\".
# usage: awk -v file=FILE -f documents.awk
function text(s) {
	gsub(/&lt;/, "<", s)
	gsub(/&gt;/, ">", s)
	gsub(/&quot;/, "\"", s)
	gsub(/&amp;/, "\\&", s)
	gsub(/\\/, "\\\\\\\\", s)
	gsub(/\t/, "\\t", s)
	return s
}
function content(tag) { return text(substr(tag, index(tag, ">") + 1)) }
function start(tag) {
	match(tag, /sourcepos="[0-9]+/)
	return substr(tag, RSTART + 11, RLENGTH - 11)
}
function attribute(tag, name) {
	match(tag, " " name "=\"[^\"]*\"")
	return text(substr(tag, RSTART + length(name) + 3, RLENGTH - length(name) - 4))
}
function emit(line, kind, block, row, column, value) {
	print file, line, section, kind, block, row, column, value
}
function depth(tag) { return match(tag, /[^ ]/) }
function orphan() {
	if (marker != "") emit(marker_line, "orphan", "-", "-", "-", marker)
	marker = ""
}
# A marker is an HTML block of its one line.
function html_end() {
	html = 0
	if (lines == 1 && html_text ~ /^<!-- sample: .* -->$/) marker = html_text
}
function anchor(s) {
	s = tolower(s)
	gsub(/ /, "-", s)
	gsub(/[^a-z0-9_-]/, "", s)
	return s
}
BEGIN { OFS = "\t"; section = "-" }
code && index($0, "</code_block>") == 1 { code = 0; next }
code { emit(code_line, "code", blocks[section], ++lines, "-", text($0)); next }
html && index($0, "</html_block>") == 1 { html_end(); next }
html { lines++; next }
/^ *<code_block / {
	code_line = start($0); blocks[section]++; lines = 0
	if (marker == "" || depth($0) != marker_depth) orphan()
	emit(code_line, "sample", blocks[section], "-", "-", marker == "" ? "-" : marker)
	marker = ""
	body = content($0)
	if (sub(/<\/code_block>$/, "", body)) next
	emit(code_line, "code", blocks[section], ++lines, "-", body)
	code = 1
	next
}
/^ *<html_block / {
	orphan()
	marker_line = start($0); marker_depth = depth($0)
	html_text = content($0); lines = 1; html = 1
	if (sub(/<\/html_block>$/, "", html_text)) html_end()
	next
}
/^ *<[a-z]/ { orphan() }
END { orphan() }
/^ *<heading / { inline = ""; collecting = "heading"; at = start($0); next }
/^ *<\/heading>/ {
	collecting = ""
	section = inline
	emit(at, "heading", "-", "-", "-", inline)
	emit(at, "anchor", "-", "-", "-", anchor(inline))
	next
}
/^ *<table / { tables[section]++; row = 0; next }
/^ *<table_(header|row)[ >]/ { row++; column = 0; next }
/^ *<table_cell[ >]/ { inline = ""; collecting = "cell"; at = start($0); column++; next }
/^ *<\/table_cell>/ { collecting = ""; emit(at, "cell", tables[section], row, column, inline); next }
/^ *<(link|image) / {
	kind = $0; sub(/^ *</, "", kind); sub(/ .*/, "", kind)
	emit(start($0), kind, "-", "-", "-", attribute($0, "destination"))
	next
}
/^ *<code[ >]/ { sub(/<\/code>$/, ""); emit(start($0), "span", "-", "-", "-", content($0)) }
collecting == "" && /^ *<text[ >]/ { sub(/<\/text>$/, ""); emit(start($0), "text", "-", "-", "-", content($0)); next }
collecting == "" { next }
/^ *<text[ >]/ { sub(/<\/text>$/, ""); inline = inline content($0); next }
/^ *<code[ >]/ { sub(/<\/code>$/, ""); inline = inline "`" content($0) "`"; next }
/^ *<(softbreak|linebreak)/ { inline = inline " "; next }
/^ *<html_inline[ >]/ { sub(/<\/html_inline>$/, ""); inline = inline content($0); next }
