#!/usr/bin/env bash
# Flash and RAM of the serving firmware, in all (arm-none-eabi-size) and part by part from the
# linker's map (lwIP, the reader, the adapter, the firmware's own files, the two images):
#   bash firmware/net/sizes.sh build/default/firmware/net/net_firmware.elf
# The map is the one the build writes beside the ELF. ARM_SIZE names another size tool. The
# parts are the input sections as the map lists them, before the linker merges equal strings,
# so they add up to a little more than the whole.
set -euo pipefail
elf=$1
map=${elf%.elf}.map
size=${ARM_SIZE:-arm-none-eabi-size}

"$size" "$elf"
echo
"$size" -A "$elf" | awk 'NR > 2 && $1 !~ /^\.(debug|comment|ARM\.attributes)/ && NF == 3'
echo
# Each input section the map places: its kind by the output section it lands in, its size, and
# the object it comes from; lwIP's objects are named lwip_*.o by the build.
awk '
  function hex(s,   i, c, v) {
    v = 0; s = tolower(s); sub(/^0x/, "", s)
    for (i = 1; i <= length(s); ++i) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
    return v
  }
  function part(o) {
    sub(/^.*\//, "", o)
    if (o ~ /^lwip_/) return "lwIP"
    if (o == "kuv_web_reader.o") return "the reader"
    if (o == "kwr_httpd_fs.o") return "the lwIP adapter"
    return "the firmware (" o ")"
  }
  /^Linker script and memory map/ { on = 1; next }
  !on { next }
  # An output section starts at the line start; the input sections placed in it are indented,
  # their size on the same line or, for a long name, on the next.
  /^\.[^ ]+/ { out = $1; next }
  /^ \.[^ ]+$/ { pending = 1; next }
  {
    if (pending && NF == 3 && $1 ~ /^0x/) { sz = $2; obj = $3 }
    else if (NF == 4 && $1 ~ /^\./ && $2 ~ /^0x/) { sz = $3; obj = $4 }
    else { pending = 0; next }
    pending = 0
    if (obj !~ /\.o$/ || out ~ /^\.(debug|comment|ARM\.attributes)/) next
    p = part(obj)
    seen[p] = 1
    if (out != ".bss" && out != ".stack") used[p, "flash"] += hex(sz)
    if (out == ".data" || out == ".bss") used[p, "RAM"] += hex(sz)
  }
  END {
    printf "%-36s %8s %8s\n", "part", "flash", "RAM"
    for (p in seen) printf "%-36s %8d %8d\n", p, used[p, "flash"], used[p, "RAM"] | "sort"
    close("sort")
  }' "$map"
