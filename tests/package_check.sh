#!/usr/bin/env bash
# Unpacks the Debian package and the Windows zip into scratch folders and runs the programs they
# hold on a copy of the example: each must pack it into an image that the packaged kuv_web
# verifies. Run after `cmake --workflow --preset package` and `--preset windows-package`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
debs=("$root"/build/release/kuv-web_*.deb)
zips=("$root"/build/windows-release/kuv-web-*-win64.zip)
[[ -f "${debs[0]}" && -f "${zips[0]}" ]] || { echo "build both packages first" >&2; exit 2; }

work="$(mktemp -d)"
# wine's server may still hold its prefix for a moment after the last program ends.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

dpkg-deb -x "${debs[0]}" "$work/deb"
for f in usr/bin/kuv_web_builder usr/bin/kuv_web usr/share/kuv-web/reader/kuv_web_reader.h \
  usr/share/kuv-web/reader/kuv_web_reader.c usr/share/kuv-web/reader/README.md \
  usr/share/kuv-web/reader/lwip/kwr_httpd_fs.h usr/share/kuv-web/reader/lwip/kwr_httpd_fs.c \
  usr/share/kuv-web/reader/lwip/kwr_httpd_fsdata.h; do
  [[ -f "$work/deb/$f" ]] || { echo "the package lacks $f" >&2; exit 1; }
done
# The README and every guide it links, beside it as in the source tree.
for f in README.md "$root"/docs/*.md; do
  f=${f#"$root/"}
  cmp "$root/$f" "$work/deb/usr/share/doc/kuv-web/$f" || { echo "the package lacks $f" >&2; exit 1; }
done
cmp "$root/reader/README.md" "$work/deb/usr/share/kuv-web/reader/README.md" ||
  { echo "the package's reader README is not reader/README.md" >&2; exit 1; }
for exe in "$work"/deb/usr/bin/*; do
  file "$exe" | grep -q ', stripped' || { echo "$exe is not stripped" >&2; exit 1; }
done
kuv_web="$work/deb/usr/bin/kuv_web"
"$kuv_web" --version

# The Debian package's builder on the example.
mkdir -p "$work/site/out"
cp -R "$root/example/data" "$work/site/data"
(cd "$work/site" && "$work/deb/usr/bin/kuv_web_builder" </dev/null >build.txt)
grep -q 'Finished! Find the generated .bin in ./out folder.' "$work/site/build.txt"
"$kuv_web" verify "$work/site/out/kuv_web.bin"

# The zip's builder on the same folder, under wine.
(cd "$work" && unzip -q "${zips[0]}")
win=("$work"/kuv-web-*-win64)
for exe in kuv_web_builder.exe kuv_web.exe; do
  [[ -f "${win[0]}/$exe" ]] || { echo "the zip lacks $exe" >&2; exit 1; }
  if x86_64-w64-mingw32-objdump -h "${win[0]}/$exe" | grep -q '\.debug'; then
    echo "$exe keeps debug sections" >&2
    exit 1
  fi
done
for f in README.md "$root"/docs/*.md; do
  f=${f#"$root/"}
  cmp "$root/$f" "${win[0]}/$f" || { echo "the zip lacks $f" >&2; exit 1; }
done
rm -f "$work/site/out/kuv_web.bin"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
wineboot -i >/dev/null 2>&1
(cd "$work/site" && wine "${win[0]}/kuv_web_builder.exe" </dev/null >build-win.txt)
"$kuv_web" verify "$work/site/out/kuv_web.bin"
(cd "$work/site" && wine "${win[0]}/kuv_web.exe" verify out/kuv_web.bin)
wineserver -w
echo "packages OK"
