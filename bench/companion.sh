#!/usr/bin/env bash
# Times kuv_web verify against cat of the same 1 GiB image on a warm cache, with kuv_web's peak
# memory, and verify and list of an image of 1,000,000 files.
# Usage: bench/companion.sh [RUNS]   (installs what it needs with apt-get, as bench/run.sh does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
source "$root/bench/prepare.sh"
tool="$root/build/bench/kuv_web_builder"
kuv_web="$root/build/bench/companion/kuv_web"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "generating the images in $work ..."
python3 "$root/bench/make_folders.py" "$work"
(cd "$work/large" && "$tool" </dev/null >/dev/null)
large="$work/large/out/kuv_web.bin"
million="$work/million.bin"
python3 "$root/bench/make_image.py" "$million" 1000000

# Warm: every run after the first finds the image in the page cache, as cat does.
hyperfine -N --style none --warmup 3 --runs "$runs" --output=null --export-json "$work/large.json" \
  "$kuv_web verify $large" "cat $large" >/dev/null
hyperfine -N --style none --warmup 2 --runs "$runs" --output=null --export-json "$work/million.json" \
  "$kuv_web verify $million" "$kuv_web list $million" >/dev/null
peak_kib=$(/usr/bin/time -f %M "$kuv_web" verify "$large" 2>&1 >/dev/null | tail -1)
python3 - "$work/large.json" "$work/million.json" "$peak_kib" <<'PY'
import json, statistics, sys
med = lambda path: [statistics.median(r["times"]) for r in json.load(open(path))["results"]]
verify, cat = med(sys.argv[1])
m_verify, m_list = med(sys.argv[2])
print("1 GiB image, warm: verify %.3f s, cat %.3f s: verify runs at %.2f of cat's speed;"
      " peak memory %.1f MiB" % (verify, cat, cat / verify, int(sys.argv[3]) / 1024))
print("1,000,000 files: verify %.3f s, list %.3f s" % (m_verify, m_list))
PY
