#!/usr/bin/env bash
# Thumb-2 code size and stack use of the reader, compiled as a Cortex-M3 firmware at -Os would;
# the flash a firmware that opens, verifies and finds takes with and without the result texts;
# and the lwIP adapter's code and RAM (when lwIP's source is there):
#   bash firmware/sizes.sh [reader/kuv_web_reader.c]
# ARM_GCC and ARM_SIZE name other tools than arm-none-eabi-gcc and arm-none-eabi-size;
# LWIP_SOURCE is lwIP's source tree (bash .ci/fetch_source.sh lwip DIR).
set -euo pipefail
cc=${ARM_GCC:-arm-none-eabi-gcc}
size=${ARM_SIZE:-arm-none-eabi-size}
source=$(realpath "${1:-$(dirname "$0")/../reader/kuv_web_reader.c}")
here=$(realpath "$(dirname "$0")")
lwip=${LWIP_SOURCE:-/usr/local/src/lwip}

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
  # The index by name (kwr_index_init, kwr_find_indexed and their helpers) is counted apart:
  # a firmware that never calls it links none of it.
  NR > 2 && kind($1) != "" && $2 > 0 {
    if ($1 ~ /index/) index_part[kind($1)] += $2; else total[kind($1)] += $2
    part[++n] = sprintf("  %-8s %6d  %s", kind($1), $2, $1)
  }
  END {
    printf "without the index by name:\n"
    printf "%-8s %6s  %s\n", "section", "bytes", "target"
    printf "%-8s %6d  %s\n", ".text", total[".text"], total[".text"] < 1536 ? "under 1536: ok" : "under 1536: MISSED"
    printf "%-8s %6d\n", ".rodata", total[".rodata"]
    printf "%-8s %6d  %s\n", ".data", total[".data"], total[".data"] == 0 ? "none: ok" : "none: MISSED"
    printf "%-8s %6d  %s\n", ".bss", total[".bss"], total[".bss"] == 0 ? "none: ok" : "none: MISSED"
    printf "code and constants together: %d bytes\n", total[".text"] + total[".rodata"]
    printf "the index by name on top: .text %d, .rodata %d, RAM 2 bytes a file (4 past 65,535 files)\n\nby section:\n", index_part[".text"], index_part[".rodata"] + 0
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

# A firmware's flash for the reader's open, verify and find, linked with --gc-sections: one
# program that never asks for a result text, one that prints them. The image is at a fixed
# address, so that only code and constants are counted.
cat > "$scratch/use.c" <<'EOF_C'
#include "kuv_web_reader.h"
#define IMAGE ((const void*)0x00100000)
volatile const char* shown;
int main(void) {
  kwr_image img;
  kwr_file f;
  uint64_t fault = 0;
  kwr_result r = kwr_open_memory(&img, IMAGE, 4096, &fault);
  if (r == KWR_OK) r = kwr_verify(&img, 0, 0, &fault);
  if (r == KWR_OK) r = kwr_find(&img, "/index.html", 11, &f, &fault);
#ifdef WITH_INDEX
  static uint16_t memory[64];
  kwr_index index;
  if (r == KWR_OK) r = kwr_index_init(&index, &img, memory, sizeof memory, &fault);
  if (r == KWR_OK) r = kwr_find_indexed(&img, &index, "/index.html", 11, &f, &fault);
#endif
#ifdef WITH_TEXTS
  shown = kwr_result_text(r);
#endif
  return (int)r + (int)fault;
}
EOF_C
reader_dir=$(dirname "$source")
(cd "$scratch" && "$cc" "${flags[@]}" -fno-tree-loop-distribute-patterns -c "$here/mem.c" -o mem.o)
flash_of() {  # program name, extra flags: "text+rodata of the program, of the reader in it"
  (cd "$scratch" && "$cc" "${flags[@]}" "${@:2}" -I"$reader_dir" -c use.c -o "$1.o" &&
    "$cc" -mcpu=cortex-m3 -mthumb -nostdlib -Wl,--gc-sections -Wl,-e,main \
      -Wl,--print-gc-sections -o "$1.elf" "$1.o" kuv_web_reader.o mem.o -lgcc 2> "$1.gc")
  local total reader removed
  total=$("$size" -A "$scratch/$1.elf" | awk '$1 ~ /^\.(text|rodata)/ { n += $2 } END { print n + 0 }')
  reader=$("$size" -A "$scratch/kuv_web_reader.o" | awk '$1 ~ /^\.(text|rodata)/ { n += $2 } END { print n + 0 }')
  # What --gc-sections removed of the reader: "removing unused section '.x' in file '...o'".
  removed=0
  while read -r section; do
    removed=$((removed + $("$size" -A "$scratch/kuv_web_reader.o" | awk -v s="$section" '$1 == s { print $2 }')))
  done < <(sed -n "s/.*removing unused section '\(\.[a-z]*\.[^']*\)' in file '.*kuv_web_reader.o'.*/\1/p" "$scratch/$1.gc" |
    grep -E '^\.(text|rodata)' || true)
  echo "$total $((reader - removed))"
}
read -r quiet_total quiet_reader < <(flash_of quiet)
read -r texts_total texts_reader < <(flash_of texts -DWITH_TEXTS)
read -r index_total index_reader < <(flash_of indexed -DWITH_INDEX)
echo
echo "flash (.text + .rodata) of a firmware that opens, verifies and finds, --gc-sections:"
printf '  %-34s %6d bytes, the reader %6d of them\n' "without the result texts" "$quiet_total" "$quiet_reader"
printf '  %-34s %6d bytes, the reader %6d of them\n' "printing kwr_result_text" "$texts_total" "$texts_reader"
printf '  %-34s %6d bytes, the reader %6d of them\n' "with the index, no texts" "$index_total" "$index_reader"
if strings "$scratch/quiet.elf" | grep -q "next points backwards"; then
  echo "  the texts were kept without kwr_result_text: MISSED"
fi

echo
if [[ ! -f $lwip/src/include/lwip/apps/fs.h ]]; then
  echo "lwIP adapter: skipped, no lwIP source in $lwip (bash .ci/fetch_source.sh lwip $lwip)"
  exit 0
fi
# The adapter as a firmware with two images and the default pool builds it, with the lwIP
# settings its header asks for.
mkdir -p "$scratch/lwip_port/arch"
cat > "$scratch/lwip_port/lwipopts.h" <<'EOF_C'
#define NO_SYS 1
#define LWIP_HTTPD_CUSTOM_FILES 1
#define LWIP_HTTPD_DYNAMIC_FILE_READ 1
#define LWIP_HTTPD_DYNAMIC_HEADERS 1
#define LWIP_HTTPD_SUPPORT_V09 0
#define HTTPD_FSDATA_FILE "kwr_httpd_fsdata.h"
#define KWR_HTTPD_FS_IMAGES 2
EOF_C
cp "$here/../tests/lwip_host/arch/cc.h" "$scratch/lwip_port/arch/cc.h"
adapter=$reader_dir/lwip/kwr_httpd_fs.c
(cd "$scratch" && "$cc" "${flags[@]}" -fstack-usage -I"$reader_dir" -I"$reader_dir/lwip" \
  -Ilwip_port -I"$lwip/src/include" -c "$adapter" -o kwr_httpd_fs.o)
files=$(printf '#include "kwr_httpd_fs.h"\nKWR_HTTPD_FS_FILES\n' |
  "$cc" -E -P -I"$reader_dir" -I"$reader_dir/lwip" -I"$scratch/lwip_port" -I"$lwip/src/include" - |
  tail -n 1)
echo "kwr_httpd_fs.o (lwIP adapter, 2 images, $files open-file slots):"
"$size" -A "$scratch/kwr_httpd_fs.o" | awk -v files="$files" '
  $1 ~ /^\.text/ { text += $2 } $1 ~ /^\.rodata/ { rodata += $2 }
  $1 ~ /^\.(bss|data)/ { ram += $2 } $1 == ".bss.slots" { slots = $2 }
  END {
    printf "  .text %d, .rodata %d, RAM %d (%d per open file, %d for the table and the handler)\n",
      text, rodata, ram, slots / files, ram - slots
  }'
echo "  stack frames: $(sed 's/^.*:[0-9]*:[0-9]*://' "$scratch/kwr_httpd_fs.su" | sort -t "$(printf '\t')" -k2,2nr |
  awk -F '\t' '{ printf "%s%s %d", sep, $1, $2; sep = ", " }'), plus kwr_find's and the callbacks'"
