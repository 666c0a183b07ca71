# SPDX-License-Identifier: MIT
# The check of a whole Open MPI 4.1 job that the guide printed before
# affinity-job, kept as the benchmark's reference:
# awk -v ranks=N -f openmpi-job.awk pus err out
# Open MPI 4.1's report: each rank's node, and its CPUs from the map's
# B, a hardware thread each, numbered as lstopo's PU L#
FILENAME == ARGV[1] { split($0, w, /[#)]/); os[w[2] + 0] = w[3] + 0; next }
FILENAME == ARGV[2] {
  if (!match($0, /\[[^]:]+:[0-9]+\] MCW rank [0-9]+ /)) next
  split(substr($0, RSTART + 1), w, /[]: ]+/); t = w[5]; node[t] = w[1]
  if (!match($0, / bound to .*: \[/)) next
  map = substr($0, RSTART + RLENGTH - 1); pu = 0
  for (k = 1; k <= length(map); k++) {
    ch = substr(map, k, 1)
    if (ch == "B") { set[t] = set[t] "," os[pu]; bound[t, os[pu]] = 1 }
    if (ch == "B" || ch == ".") pu++
  }
  next
}
match($0, /^\[[0-9]+,[0-9]+\]<stdout>:/) {
  split($0, w, /[],]/); t = w[2] + 0; lines[t]++
  n = split(substr($0, RLENGTH + 1), f, " ")
  if (n == 2 && f[1] ~ /^[01]+$/ && f[2] ~ /^[01]+$/) {
    for (k = 1; k <= 24; k++) if (substr(f[1] f[2], k, 1) == "1") shown[t] = shown[t] "," (rows[t] * 24 + k - 1)
    rows[t]++
  }
}
END {
  for (t = 0; t < ranks; t++) {
    if (lines[t] != 4) { print "rank " t ": " lines[t] + 0 " lines"; bad++ }
    n = split(substr(shown[t], 2), c, ",")
    same = n == split(substr(set[t], 2), s, ",")
    for (k = 1; k <= n; k++) if (!bound[t, c[k]]) same = 0
    if (!same) { print "rank " t ": CPUs " substr(shown[t], 2) ", Open MPI bound it to " (set[t] == "" ? "none" : substr(set[t], 2)); bad++ }
    for (k = 1; k <= n; k++) { key = node[t] " CPU " c[k]; by[key] = by[key] " " t; if (++count[key] == 2) shared++ }
  }
  for (key in count) if (count[key] > 1) print key ": ranks" by[key]
  print ranks " ranks, " bad + 0 " faults, " shared + 0 " CPUs shared"
}
