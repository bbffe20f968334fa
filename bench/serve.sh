#!/usr/bin/env bash
# Times kuv_web serve: how soon a rebuilt image is served (from the builder's exit to the first
# response with the new page), and requests per second with the 99th percentile latency for the
# example's small files from 16 concurrent clients over loopback, beside python3 -m http.server
# serving the same files extracted, in the same run.
# Usage: bench/serve.sh [SECONDS] [ROUNDS]   (installs wrk with apt-get, as bench/run.sh does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
rounds="${2:-3}"
bench_needs=(wrk)
source "$root/bench/prepare.sh"
tool="$root/build/bench/kuv_web_builder"
kuv_web="$root/build/bench/companion/kuv_web"
reload="$root/build/bench/bench/serve_reload"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts kuv_web serve on a site folder and sets $url from its start line.
start_serve() {
  (cd "$1" && exec "$kuv_web" serve out/kuv_web.bin --port 0 >serve.log 2>&1) &
  pids+=($!)
  for _ in $(seq 100); do
    url=$(sed -n 's/^serving .* at \(http:.*\)$/\1/p' "$1/serve.log")
    [[ -n $url ]] && return 0
    sleep 0.05
  done
  echo "serve did not start: $(cat "$1/serve.log")" >&2
  exit 1
}

mkdir -p "$work/example/out" "$work/large/out"
cp -r "$root/example/data" "$work/example/data"
(cd "$work/example" && "$tool" </dev/null >/dev/null)
# A larger image for the reload: 64 MiB in 16 files, read and summed whole at every rebuild.
python3 - "$work/large/data" <<'PY'
import os, random, sys
rng = random.Random(7)
os.makedirs(os.path.join(sys.argv[1], "img"))
for i in range(16):
    with open(os.path.join(sys.argv[1], "img", "p%02d.png" % i), "wb") as f:
        f.write(rng.randbytes(4 << 20))
PY

echo
echo "from the builder's exit to the first response with the new image:"
for site in example large; do
  [[ $site == example ]] || cp "$work/example/data/index.html" "$work/$site/data/index.html"
  (cd "$work/$site" && "$tool" </dev/null >/dev/null)
  start_serve "$work/$site"
  hostport=${url#http://}
  hostport=${hostport%/}
  size=$(stat -c %s "$work/$site/out/kuv_web.bin")
  printf '  %-8s (%s bytes): ' "$site" "$size"
  "$reload" "$tool" "$work/$site" "${hostport%:*}" "${hostport##*:}" 50
done

# The yardstick serves the very bytes of the image, extracted.
"$kuv_web" extract "$work/example/out/kuv_web.bin" "$work/extracted" >/dev/null
(cd "$work/example" && "$tool" </dev/null >/dev/null)
start_serve "$work/example"
serve_url=$url
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/extracted" && exec python3 -u -m http.server --bind 127.0.0.1 "$port" >"$work/python.log" 2>&1) &
pids+=($!)
python_url="http://127.0.0.1:$port/"
for _ in $(seq 100); do
  grep -q '^Serving HTTP' "$work/python.log" && break
  sleep 0.05
done

# wrk: 4 threads, 16 connections, each asking for the four files in turn; the two servers take
# turns, so that a slow spell of the machine falls on both.
run_wrk() {
  wrk -t4 -c16 -d"${seconds}s" --latency -s "$root/bench/serve_paths.lua" "$1" |
    python3 -c '
import re, sys
text = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", text)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
errors = re.search(r"Socket errors:.*|Non-2xx.*", text)
print("%.0f %.3f %s" % (rps, p99, "errors" if errors else "ok"))'
}
echo
echo "16 concurrent clients over loopback, the example's four files in turn, ${seconds} s each, $rounds rounds:"
results=()
for ((r = 1; r <= rounds; r++)); do
  results+=("serve $(run_wrk "$serve_url")")
  results+=("python $(run_wrk "$python_url")")
done
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = {}
for line in sys.stdin:
    name, rps, p99, state = line.split()
    rows.setdefault(name, []).append((float(rps), float(p99), state))
for name in ("serve", "python"):
    rps = statistics.median(r[0] for r in rows[name])
    p99 = statistics.median(r[1] for r in rows[name])
    bad = sum(r[2] != "ok" for r in rows[name])
    print("  %-7s %9.0f requests/s, 99th percentile %8.3f ms%s" %
          ("kuv_web" if name == "serve" else "python3", rps, p99,
           ", with socket errors in %d rounds" % bad if bad else ""))
s = statistics.median(r[0] for r in rows["serve"]) / statistics.median(r[0] for r in rows["python"])
print("  kuv_web serve answers %.1f times as many requests per second" % s)'
