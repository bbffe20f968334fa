#!/usr/bin/env bash
# Starts the serving firmware on the emulated MPS2-AN385 board and prints the URL to open, so
# the site can be looked at as the device serves it:
#   bash firmware/serve_on_device.sh PORT [FIRMWARE.elf]
# The firmware comes from `cmake --build build/default --target net_firmware` unless named.
# QEMU's user network stays inside QEMU (restrict=on): only 127.0.0.1:PORT on this machine
# reaches the device's port 80. Ctrl-A X stops it; so does the time limit (NET_TIME_LIMIT
# seconds, one hour unless set).
set -euo pipefail
if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 PORT [FIRMWARE.elf]" >&2
  exit 2
fi
port=$1
elf=${2:-$(dirname "$0")/../build/default/firmware/net/net_firmware.elf}
if [[ ! -f $elf ]]; then
  echo "$elf not found: build it with cmake --build build/default --target net_firmware" >&2
  exit 1
fi

echo "open http://127.0.0.1:$port/ (the image in flash) or http://127.0.0.1:$port/spi/ (the"
echo "copy read through the callback) once the device prints its ready line; Ctrl-A X stops it"
# --foreground: QEMU reads Ctrl-A X from the terminal.
exec timeout --foreground "${NET_TIME_LIMIT:-3600}" qemu-system-arm -M mps2-an385 -nographic \
  -semihosting-config enable=on,target=native -kernel "$elf" \
  -nic "user,restrict=on,hostfwd=tcp:127.0.0.1:$port-:80"
