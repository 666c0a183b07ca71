# SPDX-License-Identifier: MIT
# The check of a whole Slurm job that the guide printed before affinity-job,
# kept as the benchmark's reference: awk -v tasks=N -f slurm-job.awk err out
# CPU numbers, from a mask of Slurm's (0x…) or from a task's rows
function mask_cpus(hex,   list, k, v, b) {
  hex = substr(hex, 3)
  for (k = length(hex); k >= 1; k--) {
    v = index("0123456789abcdef", substr(hex, k, 1)) - 1
    for (b = 0; b < 4; b++) if (int(v / 2 ^ b) % 2) list = list "," ((length(hex) - k) * 4 + b)
  }
  return substr(list, 2)
}
FILENAME == ARGV[1] {
  if (!match($0, /- [^,]*, task +[0-9]+ .* mask 0x[0-9a-f]+ set$/)) next
  n = split(substr($0, RSTART + 2), w, /[ ,]+/)
  node[w[3]] = w[1]; set[w[3]] = mask_cpus(w[n - 1])
  next
}
{
  t = $1 + 0; lines[t]++
  if (NF == 3 && $2 ~ /^[01]+$/ && $3 ~ /^[01]+$/)
    for (k = 1; k <= 24; k++) if (substr($2 $3, k, 1) == "1") shown[t] = shown[t] "," (rows[t] * 24 + k - 1)
  if (NF == 3) rows[t]++
}
END {
  for (t = 0; t < tasks; t++) {
    if (lines[t] != 4) { print "task " t ": " lines[t] + 0 " lines"; bad++ }
    if (substr(shown[t], 2) != set[t]) { print "task " t ": CPUs " substr(shown[t], 2) ", Slurm set " set[t]; bad++ }
    n = split(substr(shown[t], 2), c, ",")
    for (k = 1; k <= n; k++) { key = node[t] " CPU " c[k]; by[key] = by[key] " " t; if (++count[key] == 2) shared++ }
  }
  for (key in count) if (count[key] > 1) print key ": tasks" by[key]
  print tasks " tasks, " bad + 0 " faults, " shared + 0 " CPUs shared"
}
