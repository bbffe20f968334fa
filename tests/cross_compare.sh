#!/usr/bin/env bash
# Packs one folder with the native, the s390x and the Windows builds and compares the images:
# s390x must match the native image byte for byte; the Windows build lists folders in its own
# (sorted) order, so its image must be the native records laid out in that order.
# Usage: tests/cross_compare.sh [FOLDER]   (default: tests/cross_data/data plus example/data)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$root/build/default/kuv_web_builder"
s390x="$root/build/s390x/kuv_web_builder"
windows="$root/build/windows/kuv_web_builder.exe"
compare="$root/build/default/tests/image_compare"
for f in "$native" "$s390x" "$windows" "$compare"; do
  [[ -x "$f" || -f "$f" ]] || { echo "missing $f: run the default, s390x and windows presets first" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/out"
if (($#)); then
  cp -R "$1/." "$work/data/"
else
  cp -R "$root/tests/cross_data/data/." "$work/data/"
  cp -R "$root/example/data/." "$work/data/"
fi

# All three pack the same folder in the same place, one after another.
cd "$work"
"$native" </dev/null >native.txt
cp out/kuv_web.bin native.bin
qemu-s390x-static "$s390x" </dev/null >s390x.txt
cp out/kuv_web.bin s390x.bin
WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all wine "$windows" </dev/null >windows.txt
cp out/kuv_web.bin windows.bin

"$compare" identical native.bin s390x.bin
cmp native.txt s390x.txt
"$compare" reordered native.bin windows.bin
# The same listing lines, whatever their order.
listing() { tr -d '\r' <"$1" | grep -E '^[1-6],/' | sort; }
diff <(listing native.txt) <(listing windows.txt)
echo "cross builds agree"
