#!/usr/bin/env bash
# Times kuv_web serve: how soon a rebuilt image is served (from the builder's exit to the first
# response with the new page), and requests per second with the 99th percentile latency for the
# example's small files from 16 concurrent clients over loopback, beside python3 -m http.server
# and nginx serving the same files extracted, in the same run; then serve again with 200 slow
# connections open beside the 16 clients, each sending a header byte every 2 s; and a 5 MB file,
# serve beside nginx. Each run also gives the server's CPU time per request.
# Usage: bench/serve.sh [SECONDS] [ROUNDS]   (installs wrk and nginx with apt-get, as
# bench/run.sh does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
rounds="${2:-3}"
bench_needs=(wrk nginx)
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

# The yardstick serves the very bytes of the image, extracted; the image holds a 5 MB file too.
head -c 5000000 /dev/urandom >"$work/example/data/img/big.png"
(cd "$work/example" && "$tool" </dev/null >/dev/null)
"$kuv_web" extract "$work/example/out/kuv_web.bin" "$work/extracted" >/dev/null
(cd "$work/example" && "$tool" </dev/null >/dev/null)
start_serve "$work/example"
serve_url=$url
serve_pid=${pids[-1]}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
(cd "$work/extracted" && exec python3 -u -m http.server --bind 127.0.0.1 "$port" >"$work/python.log" 2>&1) &
pids+=($!)
python_pid=$!
python_url="http://127.0.0.1:$port/"
for _ in $(seq 100); do
  grep -q '^Serving HTTP' "$work/python.log" && break
  sleep 0.05
done

# nginx as Debian ships it (a worker per core), and with one worker as serve has one thread,
# each with a configuration of its own: the same files, keep-alive, sendfile as Debian ships it,
# every request logged to a
# file as serve logs them. Sets $url.
start_nginx() {
  local dir="$work/nginx-$1" port
  port=$(free_port)
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
user $(id -un);
worker_processes $1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  types { text/html html; text/css css; application/javascript js; image/png png; }
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port;
    root $work/extracted;
  }
}
EOF
  nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" &
  pids+=($!)
  server_pid=$!
  url="http://127.0.0.1:$port/"
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null &&
      return 0
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$dir/error.log")" >&2
  exit 1
}
start_nginx auto
nginx_url=$url
nginx_pid=$server_pid
start_nginx 1
nginx1_url=$url
nginx1_pid=$server_pid

# 200 connections that hold a request head open, one byte every 2 s each, for SECONDS; one that
# the server closes (serve does after 10 s) is opened again.
slow_clients() {
  python3 - "$1" "$2" "$3" <<'PY'
import socket, sys, time
host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
head = b"GET /index.html HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: 1\r\n" * 10000
conns = [[socket.create_connection((host, port)), 0] for _ in range(200)]
end = time.time() + seconds
while time.time() < end:
    for c in conns:
        try:
            c[0].send(head[c[1]:c[1] + 1])
            c[1] += 1
        except OSError:
            c[0].close()
            c[:] = [socket.create_connection((host, port)), 0]
    time.sleep(2)
PY
}

# CPU seconds (user and system) of a process and its children (nginx's workers), so far.
cpu_of() {
  python3 - "$1" <<'PY'
import os, sys
root, total = sys.argv[1], 0
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    if pid == root or fields[1] == root:
        total += int(fields[11]) + int(fields[12])
print(total / os.sysconf("SC_CLK_TCK"))
PY
}

# wrk: 4 threads, 16 connections, each asking for the four files in turn (or for the path
# given); the servers take turns, so that a slow spell of the machine falls on all of them.
# Prints requests/s, the 99th percentile in ms, the server's CPU ms per request and ok|errors.
run_wrk() {
  local before after
  before=$(cpu_of "$2")
  if [[ -n ${3:-} ]]; then
    wrk -t4 -c16 -d"${seconds}s" --latency "$1${3#/}" >"$work/wrk.txt"
  else
    wrk -t4 -c16 -d"${seconds}s" --latency -s "$root/bench/serve_paths.lua" "$1" >"$work/wrk.txt"
  fi
  after=$(cpu_of "$2")
  python3 -c '
import re, sys
text = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
requests = int(re.search(r"(\d+) requests in", text).group(1))
m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", text)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
cpu = (float(sys.argv[2]) - float(sys.argv[1])) * 1000 / max(requests, 1)
errors = re.search(r"Socket errors:.*|Non-2xx.*", text)
print("%.0f %.3f %.4f %s" % (rps, p99, cpu, "errors" if errors else "ok"))' "$before" "$after" <"$work/wrk.txt"
}
echo
echo "16 concurrent clients over loopback, the example's four files in turn, ${seconds} s each, $rounds rounds:"
serve_hostport=${serve_url#http://}
serve_hostport=${serve_hostport%/}
results=()
for ((r = 1; r <= rounds; r++)); do
  results+=("serve $(run_wrk "$serve_url" "$serve_pid")")
  results+=("python $(run_wrk "$python_url" "$python_pid")")
  results+=("nginx $(run_wrk "$nginx_url" "$nginx_pid")")
  results+=("nginx1 $(run_wrk "$nginx1_url" "$nginx1_pid")")
  slow_clients "${serve_hostport%:*}" "${serve_hostport##*:}" "$((seconds + 2))" &
  slow=$!
  sleep 1
  results+=("slow $(run_wrk "$serve_url" "$serve_pid")")
  wait "$slow"
  results+=("big $(run_wrk "$serve_url" "$serve_pid" /img/big.png)")
  results+=("bignginx $(run_wrk "$nginx_url" "$nginx_pid" /img/big.png)")
  results+=("bignginx1 $(run_wrk "$nginx1_url" "$nginx1_pid" /img/big.png)")
done
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = {}
for line in sys.stdin:
    name, rps, p99, cpu, state = line.split()
    rows.setdefault(name, []).append((float(rps), float(p99), float(cpu), state))
labels = {"serve": "kuv_web", "python": "python3", "nginx": "nginx, a worker per core",
          "nginx1": "nginx, one worker",
          "slow": "kuv_web, 200 slow connections open",
          "big": "kuv_web, the 5 MB file", "bignginx": "nginx, a worker per core, 5 MB",
          "bignginx1": "nginx, one worker, 5 MB"}
rps = {n: statistics.median(r[0] for r in rows[n]) for n in rows}
for name in ("serve", "python", "nginx", "nginx1", "slow", "big", "bignginx", "bignginx1"):
    p99 = statistics.median(r[1] for r in rows[name])
    cpu = statistics.median(r[2] for r in rows[name])
    bad = sum(r[3] != "ok" for r in rows[name])
    print("  %-36s %9.0f requests/s, 99th percentile %8.3f ms, CPU %.4f ms a request%s" %
          (labels[name], rps[name], p99, cpu,
           ", with socket errors in %d rounds" % bad if bad else ""))
print("  kuv_web serve answers %.1f times as many requests per second as python3, %.2f times as "
      "many as nginx (%.2f times as many as nginx with one worker)" %
      (rps["serve"] / rps["python"], rps["serve"] / rps["nginx"], rps["serve"] / rps["nginx1"]))
print("  the 5 MB file: %.2f times nginx with one worker, %.2f times nginx with a worker per core" %
      (rps["big"] / rps["bignginx1"], rps["big"] / rps["bignginx"]))'
