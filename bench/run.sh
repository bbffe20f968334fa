#!/usr/bin/env bash
# Times the builder against cat and tar -cf of exactly the files it packs, on three generated
# folders, and reports the tool's peak memory. Usage: bench/run.sh [RUNS]   (installs hyperfine, GNU time and
# Google Benchmark with apt-get when they are missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
tool="$root/build/bench/kuv_web_builder"
micro="$root/build/bench/bench/micro_bench"
source "$root/bench/prepare.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "generating folders in $work ..."
python3 "$root/bench/make_folders.py" "$work"

# cat+mv replaces its output the way the tool does: written beside it, renamed over it.
# The three commands take turns, two runs each per round, so that a slow spell of the disk or
# of the page cache falls on all of them alike instead of on whichever ran during it.
rounds=$(( (runs + 1) / 2 ))
printf '\n%-6s %9s %9s %7s %12s %9s %9s %7s %12s\n' folder "tool (s)" "cat (s)" ratio "cat+mv (s)" ratio "tar (s)" ratio "peak (MiB)"
for name in ${BENCH_FOLDERS:-many large site}; do
  cd "$work/$name"
  # The files the tool packs, in its order, from its own listing.
  "$tool" </dev/null | grep -E '^[1-6],/' | cut -d, -f2 | sed 's|^|data|' >files.txt
  for ((r = 1; r <= rounds; r++)); do
    # sync before each run, so that no run pays for the writeback of the one before it.
    hyperfine --style none --warmup 1 --runs 2 --prepare sync --export-json "times.$r.json" \
      "$tool </dev/null >/dev/null" \
      "xargs -d '\n' -a files.txt cat >out/cat.bin" \
      "xargs -d '\n' -a files.txt cat >out/cat.tmp && mv out/cat.tmp out/cat_mv.bin" \
      "tar -cf out/files.tar -T files.txt" \
      >/dev/null 2>>"$work/hyperfine.log"
  done
  peak_kib=$(/usr/bin/time -f %M "$tool" </dev/null 2>&1 >/dev/null | tail -1)
  python3 - "$name" "$peak_kib" times.*.json <<'PY'
import json, statistics, sys
times = [[], [], [], []]
for path in sys.argv[3:]:
    for k, result in enumerate(json.load(open(path))["results"]):
        times[k] += result["times"]
tool, cat, cat_mv, tar = (statistics.median(t) for t in times)
print("%-6s %9.3f %9.3f %7.2f %12.3f %9.2f %9.3f %7.2f %12.1f"
      % (sys.argv[1], tool, cat, tool / cat, cat_mv, tool / cat_mv, tar, tool / tar,
         int(sys.argv[2]) / 1024))
PY
done

echo
echo "microbenchmarks (bytes per second, medians of 5, each beside its yardstick):"
"$micro" --benchmark_format=json --benchmark_min_time=1 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null >"$work/micro.json"
python3 - "$work/micro.json" <<'PY'
import json, sys
b = {x["run_name"]: x["bytes_per_second"] for x in json.load(open(sys.argv[1]))["benchmarks"]
     if x.get("aggregate_name") == "median"}
for name, yard in (("region_search_in_blocks", "memchr_yardstick"), ("checksum", "memcpy_yardstick")):
    print("  %-23s %6.1f GB/s   %-17s %6.1f GB/s   ratio %.2f" % (name, b[name] / 1e9, yard, b[yard] / 1e9, b[name] / b[yard]))
PY

echo
echo "read-side library (verify beside memcpy over 64 MiB, find among 1,000 names beside a strcmp"
echo "scan and, through the index, beside a binary search; the open of 1,000,000 empty records"
echo "through a callback reading a file, by buffer size; medians of 5, taking turns):"
"$(dirname "$micro")/reader_bench" --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null >"$work/reader.json"
python3 - "$work/reader.json" <<'PY'
import json, sys
unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
t = {x["run_name"]: x["real_time"] * unit[x["time_unit"]]
     for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("aggregate_name") == "median"}
print("  verify in memory %.1f ms, memcpy %.1f ms" % (t["verify_in_memory"] / 1e6, t["memcpy_yardstick"] / 1e6))
for arg, what in (("1", "hit"), ("0", "miss")):
    walk, scan = t["find_by_name/" + arg], t["strcmp_scan/" + arg]
    index, search = t["find_indexed/" + arg], t["binary_search/" + arg]
    print("  %-4s walk %7.0f ns, strcmp scan %7.0f ns: %.2f; index %5.0f ns, binary search %5.0f ns: %.2f"
          % (what, walk, scan, walk / scan, index, search, index / search))
for size in ("512", "4096", "65536"):
    print("  open of 1,000,000 records, %5s-byte buffer: %.1f ms" % (size, t["open_through_callback/" + size] / 1e6))
PY
