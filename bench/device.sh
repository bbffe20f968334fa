#!/usr/bin/env bash
# Times kuv_web device: from the command's start to the first page served (GET / answered whole
# on the forwarded port), and requests per second through the emulated device, one connection
# after another and from 4 clients at once, for the example's index page and for a 100 KB file,
# each read in place (/) and through the firmware's read callback (/spi/). The core is emulated:
# QEMU runs it at the host's pace, so the figures show the firmware's and the adapter's cost
# against each other, not a real chip's.
# Usage: bench/device.sh [SECONDS] [RUNS]   (installs wrk with apt-get, as bench/run.sh does)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
runs="${2:-5}"
bench_needs=(wrk qemu-system-arm)
source "$root/bench/prepare.sh"
tool="$root/build/bench/kuv_web_builder"
# KUV_WEB names another build's kuv_web (and so its firmware), such as one without the index.
kuv_web="${KUV_WEB:-$root/build/bench/companion/kuv_web}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The example and a 100 KB file beside it (a PNG by its name; its bytes are random).
mkdir -p "$work/site/out"
cp -r "$root/example/data" "$work/site/data"
python3 -c "import random, sys; sys.stdout.buffer.write(random.Random(7).randbytes(100_000))" \
  >"$work/site/data/img/large.png"
(cd "$work/site" && "$tool" </dev/null >/dev/null)

# kuv_web device started and stopped from Python, which reads its start line as it comes.
python3 - "$kuv_web" "$work/site" "$seconds" "$runs" <<'PY'
import re, signal, statistics, subprocess, sys, time, urllib.request
kuv_web, site, seconds, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def start():
    """Starts the device; its URL and the milliseconds to the first whole answer to GET /."""
    began = time.monotonic()
    device = subprocess.Popen([kuv_web, "device", "out/kuv_web.bin", "--port", "0"], cwd=site,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in device.stderr:
        if line.startswith("serving "):
            url = line.rsplit(" at ", 1)[1].strip()
            urllib.request.urlopen(url, timeout=30).read()
            return device, url, (time.monotonic() - began) * 1000
    sys.exit("kuv_web device did not start")

def stop(device):
    device.send_signal(signal.SIGINT)
    device.communicate()

times = []
for _ in range(runs):
    device, url, ms = start()
    stop(device)
    times.append(ms)
print(f"\nfrom kuv_web device's start to the first page served, {runs} runs: median "
      f"{statistics.median(times):.0f} ms (from {min(times):.0f} to {max(times):.0f})")

device, url, _ = start()
print(f"\n{'requests per second':<24} {'1 connection':>14} {'4 connections':>14}")
for path in ("index.html", "img/large.png", "spi/index.html", "spi/img/large.png"):
    rates = []
    for clients in ("1", "4"):
        out = subprocess.run(["wrk", "-t", "1", "-c", clients, "-d", seconds + "s", url + path],
                             capture_output=True, text=True, check=True).stdout
        rates.append(re.search(r"Requests/sec:\s+([0-9.]+)", out).group(1))
    print(f"/{path:<23} {rates[0]:>14} {rates[1]:>14}")
# Its lines go unread from here: the device is stopped before the pipe could fill.
stop(device)
PY
