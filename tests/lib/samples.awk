# SPDX-License-Identifier: MIT
# A Markdown document's samples, from the XML of its CommonMark tree
# (cmark-gfm --sourcepos -t xml), as a renderer sees them: a sample is a
# code block, its marker the HTML block right before it, at the same depth:
#   <!-- sample: TEST [varies: WORD...] [shape: WORD...] -->
# Each code block that holds a command ("$ ...") or follows a marker is a
# record, the file DIR/FILE:LINE (a "/" of FILE a "_"): a line FILE:LINE
# (of its fence), the marker's TEST ("-" where none), its varying words,
# its shape's words, then the block's lines.  DIR/orphans gets FILE:LINE
# of each marker that stands before no code block.
# usage: awk -v doc=FILE -v dir=DIR -f samples.awk
function text(s) {
	gsub(/&lt;/, "<", s)
	gsub(/&gt;/, ">", s)
	gsub(/&quot;/, "\"", s)
	gsub(/&amp;/, "\\&", s)
	return s
}
function content(tag) { return text(substr(tag, index(tag, ">") + 1)) }
function line(tag) {
	match(tag, /sourcepos="[0-9]+/)
	return substr(tag, RSTART + 11, RLENGTH - 11)
}
function depth(tag) { return match(tag, /[^ ]/) }
function orphan() {
	if (marker != "") print doc ":" marker_line >(dir "/orphans")
	marker = ""
}
function record(   file, words, n, k, part, test, varies, shape) {
	inside = 0
	if (marked == "" && body !~ /(^|\n)\$ /) return
	test = "-"
	if (marked != "") {
		n = split(marked, words, " ")
		test = words[3]
		for (k = 4; k < n; k++) {
			if (words[k] == "varies:" || words[k] == "shape:") part = words[k]
			else if (part == "varies:") varies = varies (varies == "" ? "" : " ") words[k]
			else if (part == "shape:") shape = shape (shape == "" ? "" : " ") words[k]
		}
	}
	file = where
	gsub(/\//, "_", file)
	printf "%s\n%s\n%s\n%s\n%s", where, test, varies, shape, body >(dir "/" file)
	close(dir "/" file)
}
inside && index($0, "</code_block>") == 1 { record(); next }
inside { body = body text($0) "\n"; next }
# A marker is an HTML block of its one line.
function html_end() {
	html = 0
	if (lines == 1 && html_text ~ /^<!-- sample: .* -->$/) marker = html_text
}
html && index($0, "</html_block>") == 1 { html_end(); next }
html { lines++; next }
/^ *<html_block / {
	orphan()
	marker_line = line($0); marker_depth = depth($0)
	html_text = content($0); lines = 1; html = 1
	if (sub(/<\/html_block>$/, "", html_text)) html_end()
	next
}
/^ *<code_block / {
	marked = marker != "" && depth($0) == marker_depth ? marker : ""
	if (marked == "") orphan()
	marker = ""
	where = doc ":" line($0)
	body = content($0)
	if (sub(/<\/code_block>$/, "", body)) record()
	else { body = body "\n"; inside = 1 }
	next
}
/^ *<[a-z]/ { orphan() }
END { orphan() }
