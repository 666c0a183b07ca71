# SPDX-License-Identifier: MIT
# The documents' samples, from their records (document_records, and a
# manual page's as sample_records makes them): FILE LINE KIND TEXT, a
# sample a code block, its marker the record "sample" gives it:
#   <!-- sample: TEST [varies: WORD...] [shape: WORD...] -->
# Each code block that holds a command ("$ ...") or has a marker is a
# record, the file DIR/FILE:LINE (a "/" of FILE a "_"): a line FILE:LINE
# (of its fence), the marker's TEST ("-" where none), its varying words,
# its shape's words, then the block's lines.  DIR/orphans gets FILE:LINE
# of each marker that stands before no code block.
# usage: awk -v dir=DIR -f samples.awk
function unescaped(s,   out, at) {
	out = ""
	while ((at = index(s, "\\")) > 0) {
		out = out substr(s, 1, at - 1) (substr(s, at + 1, 1) == "t" ? "\t" : "\\")
		s = substr(s, at + 2)
	}
	return out s
}
function record(   file, words, n, k, part, test, varies, shape) {
	if (where == "" || (marked == "-" && body !~ /(^|\n)\$ /)) return
	test = "-"
	if (marked != "-") {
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
BEGIN { FS = "\t" }
$3 == "sample" { record(); where = $1 ":" $2; marked = $4; body = ""; next }
$3 == "code" && $1 ":" $2 == where { body = body unescaped($4) "\n"; next }
$3 == "orphan" { print $1 ":" $2 >(dir "/orphans") }
END { record() }
