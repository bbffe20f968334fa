#!/usr/bin/env bash
# Times kuv_web fit on real generated sites: json-c's Doxygen pages (the largest of the test's
# sites) as they are, and a site of about 2,000 files made of 27 copies of them side by side,
# one folder each. Reports medians and files per second.
# Usage: bench/fit.sh [RUNS]   (installs what it needs with apt-get, as bench/run.sh does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
bench_needs=(libgumbo-dev libjson-c-doc)
source "$root/bench/prepare.sh"
kuv_web="$root/build/bench/companion/kuv_web"
docs=/usr/share/doc/libjson-c-dev/html

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -rL "$docs" "$work/one"
mkdir "$work/many"
for i in $(seq -w 1 27); do cp -rL "$docs" "$work/many/copy$i"; done
count() { find "$1" -type f | wc -l; }
one_files=$(count "$work/one")
many_files=$(count "$work/many")

# Each run writes a new DEST; the one before is removed first, outside the timing.
for site in one many; do
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/$site.json" \
    --prepare "rm -rf $work/dest-$site" \
    "$kuv_web fit $work/$site $work/dest-$site --inline-limit 20000 --report $work/report-$site.txt" \
    >/dev/null
done
head -n 1 "$work/report-many.txt"
python3 - "$work/one.json" "$one_files" "$work/many.json" "$many_files" <<'PY'
import json, statistics, sys
for path, files in ((sys.argv[1], int(sys.argv[2])), (sys.argv[3], int(sys.argv[4]))):
    t = statistics.median(json.load(open(path))["results"][0]["times"])
    print("%5d files: %.3f s, %.0f files per second" % (files, t, files / t))
PY
