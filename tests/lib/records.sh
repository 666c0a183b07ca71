# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Records: tab-separated lines under a first line of the fields' names
# (the build's tests/headers, the documents' records), read by name here
# alone.  The harness and CI source this file.
records_source="$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)"

# records FILE FIELD[,FIELD...] [NAME=VALUE...]: the FIELDs, tab-separated,
# of each record of FILE ("-": standard input) whose field NAME is VALUE;
# a field that FILE lacks is an error
records() {
	awk -F '\t' -v OFS='\t' -v fields="$2" '
		BEGIN {
			for (k = 2; k < ARGC; k++) {
				at = index(ARGV[k], "=")
				names[k] = substr(ARGV[k], 1, at - 1); values[k] = substr(ARGV[k], at + 1)
				delete ARGV[k]
			}
			wanted = split(fields, want, ",")
		}
		FNR == 1 {
			for (k = 1; k <= NF; k++) column[$k] = k
			for (k in names) if (!(names[k] in column)) missing = names[k]
			for (k = 1; k <= wanted; k++) if (!(want[k] in column)) missing = want[k]
			if (missing != "") { print "records: " FILENAME " has no field " missing >"/dev/stderr"; bad = 1; exit 1 }
			next
		}
		{
			for (k in names) if ($column[names[k]] != values[k]) next
			line = $column[want[1]]
			for (k = 2; k <= wanted; k++) line = line OFS $column[want[k]]
			print line
		}
		END { if (FNR == 0 && !bad) { print "records: " FILENAME " is empty" >"/dev/stderr"; exit 1 } }' "$1" "${@:3}"
}

# records_path FILE: FILE, a path in the source tree unless it is absolute
records_path() {
	case "$1" in
	/*) echo "$1" ;;
	*) echo "$records_source/$1" ;;
	esac
}

# document_records FILE...: the Markdown FILEs (paths in the source tree)
# as a CommonMark parser reads them (cmark-gfm, with its tables), as
# records (tests/lib/documents.awk)
document_records() {
	local file
	printf 'file\tline\tsection\tkind\tblock\trow\tcolumn\ttext\n'
	for file in "$@"; do
		cmark-gfm --sourcepos -e table -t xml "$(records_path "$file")" |
			awk -v file="$file" -f "$records_source/tests/lib/documents.awk"
	done
}

# quick_start: the README's Quick start lines, those of its first block
quick_start() {
	document_records README.md | records - text section="Quick start" kind=code block=1
}
