#!/usr/bin/env bash
# Thumb-2 code size and stack use of the reader, compiled as a Cortex-M3 firmware at -Os would:
#   bash firmware/sizes.sh [reader/kuv_web_reader.c]
# ARM_GCC and ARM_SIZE name other tools than arm-none-eabi-gcc and arm-none-eabi-size.
set -euo pipefail
cc=${ARM_GCC:-arm-none-eabi-gcc}
size=${ARM_SIZE:-arm-none-eabi-size}
source=$(realpath "${1:-$(dirname "$0")/../reader/kuv_web_reader.c}")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
flags=(-mcpu=cortex-m3 -mthumb -Os -ffunction-sections -fdata-sections
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -std=c99)
(cd "$scratch" && "$cc" "${flags[@]}" -fstack-usage -fcallgraph-info=su \
  -c "$source" -o kuv_web_reader.o)

echo "kuv_web_reader.o: $("$cc" --version | head -n 1), ${flags[*]}"
echo
# With one section per function and per constant, the section names say what costs what.
"$size" -A "$scratch/kuv_web_reader.o" | awk '
  function kind(s) {
    if (s ~ /^\.text/) return ".text"
    if (s ~ /^\.rodata/) return ".rodata"
    if (s ~ /^\.data/) return ".data"
    if (s ~ /^\.bss/ || s ~ /^COMMON/) return ".bss"
    return ""
  }
  NR > 2 && kind($1) != "" && $2 > 0 { total[kind($1)] += $2; part[++n] = sprintf("  %-8s %6d  %s", kind($1), $2, $1) }
  END {
    printf "%-8s %6s  %s\n", "section", "bytes", "target"
    printf "%-8s %6d  %s\n", ".text", total[".text"], total[".text"] < 1536 ? "under 1536: ok" : "under 1536: MISSED"
    printf "%-8s %6d\n", ".rodata", total[".rodata"]
    printf "%-8s %6d  %s\n", ".data", total[".data"], total[".data"] == 0 ? "none: ok" : "none: MISSED"
    printf "%-8s %6d  %s\n", ".bss", total[".bss"], total[".bss"] == 0 ? "none: ok" : "none: MISSED"
    printf "code and constants together: %d bytes\n\nby section:\n", total[".text"] + total[".rodata"]
    for (i = 1; i <= n; ++i) print part[i] | "sort -k2,2nr"
    close("sort -k2,2nr")
  }'

echo
echo "stack frames (-fstack-usage), largest first:"
sed 's/^.*:[0-9]*:[0-9]*://' "$scratch/kuv_web_reader.su" | sort -t "$(printf '\t')" -k2,2nr |
  awk -F '\t' '{ printf "  %6d  %-28s %s\n", $2, $1, $3 }'

echo
echo "deepest call chain from each public call (its frame and every callee's; the read"
echo "callback's own stack comes on top where the chain reaches it):"
# The call graph (-fcallgraph-info) has a node per function, with its frame when it is defined
# here, and an edge per call. The library has no recursion, so the deepest chain is a longest
# path; a cycle would be reported instead.
awk '
  /^node:/ {
    match($0, /title: "[^"]*"/); t = substr($0, RSTART + 8, RLENGTH - 9)
    name[t] = t; sub(/^.*:/, "", name[t])
    if (match($0, /\\n[0-9]+ bytes/)) frame[t] = substr($0, RSTART + 2, RLENGTH - 8) + 0
    if ($0 ~ /bytes \(dynamic/) dynamic[t] = 1
  }
  /^edge:/ {
    match($0, /sourcename: "[^"]*"/); s = substr($0, RSTART + 13, RLENGTH - 14)
    match($0, /targetname: "[^"]*"/); d = substr($0, RSTART + 13, RLENGTH - 14)
    if (!((s, d) in seen)) { seen[s, d] = 1; callees[s] = callees[s] " " d }
  }
  function deepest(t,   n, list, i, c, best, bestpath) {
    if (t in depth) return depth[t]
    if (busy[t]) { cycle = cycle " " name[t]; return 0 }
    busy[t] = 1
    best = 0; bestpath = ""
    n = split(callees[t], list, " ")
    for (i = 1; i <= n; ++i) {
      c = deepest(list[i])
      if (c > best || bestpath == "") { best = c; bestpath = path[list[i]] }
    }
    busy[t] = 0
    depth[t] = (t in frame ? frame[t] : 0) + best
    if (name[t] == "__indirect_call") label = "[read callback]"
    else if (t in frame) label = name[t] "(" frame[t] ")"
    else label = name[t]
    path[t] = bestpath == "" ? label : label " > " bestpath
    return depth[t]
  }
  END {
    worst = 0
    for (t in name) if (t in frame && name[t] ~ /^kwr_/) {
      d = deepest(t)
      printf "  %6d  %s\n", d, path[t] | "sort -k1,1nr"
      if (d > worst) worst = d
    }
    close("sort -k1,1nr")
    for (t in dynamic) dyn = dyn " " name[t]
    printf "worst: %d bytes, target under 256: %s\n", worst, worst < 256 ? "ok" : "MISSED"
    if (cycle != "") print "recursion through:" cycle
    if (dyn != "") print "dynamic stack in:" dyn
  }' "$scratch/kuv_web_reader.ci"
