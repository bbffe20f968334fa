#!/usr/bin/env bash
# Times kuv_web fit on real generated sites: json-c's Doxygen pages (the largest of the test's
# sites) as they are, a site of about 2,000 files made of 27 copies of them side by side, one
# folder each (on all cores and on one core), SQLite's documentation (sqlite3-doc, 30 MB), one
# generated page of 200 MB and one of 100,000 nested elements. Reports medians, files per second and each run's peak memory.
# Usage: bench/fit.sh [RUNS]   (installs what it needs with apt-get, as bench/run.sh does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
bench_needs=(libjson-c-doc sqlite3-doc)
source "$root/bench/prepare.sh"
kuv_web="$root/build/bench/companion/kuv_web"
docs=/usr/share/doc/libjson-c-dev/html
sqlite_docs=/usr/share/doc/sqlite3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -rL "$docs" "$work/one"
mkdir "$work/many"
for i in $(seq -w 1 27); do cp -rL "$docs" "$work/many/copy$i"; done
cp -rL "$sqlite_docs" "$work/sqlite"
# The large page: 200 MB of lines, each a reference that stays; every hundredth line one to a
# renamed page, which is rewritten.
mkdir -p "$work/large/img" "$work/large/sub"
echo P >"$work/large/img/p.png"
echo H >"$work/large/sub/page.a.html"
python3 - "$work/large/index.html" <<'PY'
import sys
line = '<p class="x"><img src="img/p.png" alt="a picture"> some words of text, and more of them</p>\n'
moved = '<p><a href="sub/page.a.html#part">a page that is renamed</a> and text to fill it up .</p>\n'
block = (line * 99 + moved).encode()
with open(sys.argv[1], "wb") as f:
    for _ in range(-(-200_000_000 // len(block))):
        f.write(block)
PY
# And a page of 100,000 nested elements, which gumbo took 55 s to crash on.
mkdir -p "$work/deep"
echo P >"$work/deep/a.b.png"
python3 -c 'import sys; sys.stdout.write("<div>" * 100000 + "<img src=\"a.b.png\">\n")' \
  >"$work/deep/index.html"
count() { find "$1" -type f | wc -l; }
large_bytes=$(stat -c %s "$work/large/index.html")

# Each run writes a new DEST; the one before is removed first, outside the timing. fit exits 1
# on SQLite's site (it refers to files Debian does not ship): that is its answer, not a fault.
time_fit() {  # NAME SITE RUNS [PREFIX...]
  local name=$1 site=$2 n=$3
  shift 3
  hyperfine -N -i --style none --warmup 1 --runs "$n" --export-json "$work/$name.json" \
    --prepare "rm -rf $work/dest-$name" \
    "$* $kuv_web fit $work/$site $work/dest-$name --inline-limit 20000 --report $work/report-$name.txt" \
    >/dev/null
  rm -rf "$work/dest-$name"
  /usr/bin/time -f %M -o "$work/$name.rss" "$@" "$kuv_web" fit "$work/$site" "$work/dest-$name" \
    --inline-limit 20000 --report "$work/report-$name.txt" >/dev/null || true
  rm -rf "$work/dest-$name"
}
time_fit one one "$runs"
time_fit many many "$runs"
time_fit many-1 many "$runs" taskset -c 0
time_fit sqlite sqlite "$((runs < 5 ? runs : 5))"
time_fit large large 3
time_fit deep deep "$runs"

head -n 1 "$work/report-many.txt"
python3 - "$work" "$(count "$work/one")" "$(count "$work/many")" "$(count "$work/sqlite")" \
  "$large_bytes" <<'PY'
import json, statistics, sys
work, one, many, sqlite, large = sys.argv[1], *map(int, sys.argv[2:])
def median(name):
    return statistics.median(json.load(open(f"{work}/{name}.json"))["results"][0]["times"])
def peak(name):
    return int(open(f"{work}/{name}.rss").read().split()[-1]) / 1024
for name, what, files in (("one", "json-c's pages", one), ("many", "27 copies, all cores", many),
                          ("many-1", "27 copies, one core", many),
                          ("sqlite", "sqlite3-doc", sqlite)):
    t = median(name)
    print("%-22s %5d files: %.3f s, %6.0f files per second, peak %4.0f MiB"
          % (what, files, t, files / t, peak(name)))
print("%-22s %5.0f MB page: %.3f s, peak %4.0f MiB"
      % ("one large page", large / 1e6, median("large"), peak("large")))
print("%-22s 100,000 deep: %.3f s, peak %4.0f MiB"
      % ("one nested page", median("deep"), peak("deep")))
PY
