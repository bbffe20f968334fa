#!/usr/bin/env bash
# Unpacks the Debian package and the Windows zip into scratch folders and runs the programs they
# hold on a copy of the example: each must pack it into an image that the packaged kuv_web
# verifies. The Debian package must also hold the manual pages, the changelog and the bash
# completion, and pass lintian but for the findings that wait for a licence and a contact. Run
# after `cmake --workflow --preset package` and `--preset windows-package`.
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

# What a Debian user looks for: a manual page per program that man reads without a warning, the
# changelog where Debian keeps it, kuv_web's bash completion and an extended description.
for page in kuv_web kuv_web_builder; do
  man_page="$work/deb/usr/share/man/man1/$page.1.gz"
  [[ -f $man_page ]] || { echo "the package lacks the manual page of $page" >&2; exit 1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || { echo "man warns about $page.1: $warnings" >&2; exit 1; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man_page" 2>/dev/null | grep -q '^EXIT STATUS' ||
    { echo "the manual page of $page has no EXIT STATUS" >&2; exit 1; }
done
zcat "$work/deb/usr/share/doc/kuv-web/changelog.gz" | head -n 1 |
  grep -q '^kuv-web (' || { echo "the package's changelog.gz is not Debian's format" >&2; exit 1; }
cmp "$root/completion/kuv_web" "$work/deb/usr/share/bash-completion/completions/kuv_web" ||
  { echo "the package's bash completion is not completion/kuv_web" >&2; exit 1; }
[[ $(dpkg-deb -f "${debs[0]}" Description | wc -l) -gt 3 ]] ||
  { echo "the package has no extended description" >&2; exit 1; }
# lintian finds nothing but what waits for a licence (the copyright file) and a contact (the
# maintainer's address, in the control file and the changelog).
if command -v lintian >/dev/null; then
  findings=$(lintian "${debs[0]}" 2>/dev/null |
    grep -Ev ': (no-copyright-file|malformed-contact|bogus-mail-host-in-debian-changelog)( |$)' ||
    true)
  [[ -z $findings ]] || { echo "lintian: $findings" >&2; exit 1; }
else
  echo "lintian not found (Debian package lintian): the package is not linted" >&2
  exit 1
fi

# The Debian package's builder on the example.
mkdir -p "$work/site/out"
cp -R "$root/example/data" "$work/site/data"
(cd "$work/site" && "$work/deb/usr/bin/kuv_web_builder" </dev/null >build.txt)
grep -q 'Finished! Find the generated .bin in ./out folder.' "$work/site/build.txt"
"$kuv_web" verify "$work/site/out/kuv_web.bin"

# The Debian package's kuv_web device on that image: it finds the firmware the package ships
# beside it, and the device serves the example, in place and through the read callback.
[[ -f "$work/deb/usr/share/kuv-web/device/net_firmware.bin" ]] ||
  { echo "the package lacks the device's firmware" >&2; exit 1; }
dpkg-deb -f "${debs[0]}" Recommends | grep -qw qemu-system-arm ||
  { echo "the package does not recommend qemu-system-arm" >&2; exit 1; }
coproc device { cd "$work/site" && exec "$kuv_web" device out/kuv_web.bin --port 0 2>&1; }
device_pid=$device_PID
url=
while IFS= read -r line <&"${device[0]}"; do
  if [[ $line == "serving "* ]]; then url=${line##* at }; break; fi
done
[[ -n $url ]] || { echo "kuv_web device from the package never served" >&2; exit 1; }
python3 - "$url" "$work/site/data" <<'PY' || { kill -INT "$device_pid"; exit 1; }
import sys, urllib.request
url, data = sys.argv[1], sys.argv[2]
for name in ("style.css", "app.js", "img/logo.png"):
    for prefix in ("", "spi/"):
        with urllib.request.urlopen(url + prefix + name, timeout=30) as answer:
            if answer.read() != open(data + "/" + name, "rb").read():
                sys.exit("kuv_web device from the package: " + prefix + name + " differs")
PY
kill -INT "$device_pid"
wait "$device_pid" || { echo "kuv_web device from the package did not stop cleanly" >&2; exit 1; }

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
