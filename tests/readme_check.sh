#!/usr/bin/env bash
# Runs what the README and its guides in docs/ tell a new user to do, in a fresh clone of this
# repository's current commit: the quick start's first line, Install as written (into ~/.local,
# with HOME a scratch folder), then from that clone's top folder: build a site in a terminal and
# with the script sample as written, the explain sample and the verify transcript as written
# (their lines compared, wherever they live), the firmware snippet of reader/README.md compiled
# and run, serve (with --fill, and the --fill transcript of docs/serve.md), the checksum as the
# trailer stores it, fit of a real site (and the transcript of docs/fit.md), and the wrong-folder
# case of the troubleshooting section. It checks what is committed: changes not
# committed yet are not in the clone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
server=
# Only a server still running is stopped: `kill 0` would signal the whole process group.
trap 'if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() { echo "README check: $*" >&2; exit 1; }
# The fenced block of language $2 that holds the first line with $1, or else the first one after
# that line, in the file $3 (a path from the repository's top), or else wherever it lives: the
# README first, then the guides in docs/. A line found nowhere fails the check.
block() {
  local files=("${3:-README.md}")
  [[ -n ${3:-} ]] || files+=("$top"/docs/*.md)
  files=("${files[@]#"$top/"}")
  python3 - "$1" "$2" "${files[@]/#/$top/}" <<'PY' || fail "no $2 block after \"$1\" in ${files[*]}"
import sys
for path in sys.argv[3:]:
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, opening = [], None  # (language, first line, end) of every fenced block
    for i, l in enumerate(lines):
        if l.startswith("```"):
            if opening is None:
                opening = (l[3:], i)
            else:
                blocks.append((opening[0], opening[1], i))
                opening = None
    start = next((i for i, l in enumerate(lines) if sys.argv[1] in l), None)
    found = None if start is None else next(
        (b for b in blocks if b[0] == sys.argv[2] and b[2] > start), None)
    if found:
        print("\n".join(lines[found[1] + 1:found[2]]))
        sys.exit(0)
sys.exit(1)
PY
}
# A transcript's lines or a program's output, in any order, with what depends on the order the
# file system lists files in (the checksum, list's file_addr) left out.
normalised() {
  sed -E 's/CRC:-?[0-9]+/CRC:N/; s/^([0-9]),([^,]*),[0-9]+,/\1,\2,A,/' | sort
}

# The clone, at the commit this script comes from.
top="$work/clone"
git clone -q "$root" "$top"
git -C "$top" -c advice.detachedHead=false checkout -q "$(git -C "$root" rev-parse HEAD)"
export HOME="$work/home"
mkdir -p "$HOME"

# The quick start's first line, in the fresh clone: it must leave both programs built.
quick_start=$(block '## Quick start' sh)
quick_start=${quick_start%%$'\n'*}
[[ $quick_start == 'cmake --workflow --preset example' ]] || fail "the quick start begins $quick_start"
(cd "$top" && bash -e -c "$quick_start") >"$work/example.log" 2>&1 ||
  fail "the quick start: $(tail -n 5 "$work/example.log")"
for program in build/release/kuv_web_builder build/release/companion/kuv_web; do
  [[ -x $top/$program ]] || fail "the quick start did not build $program"
done
grep -q '^4 files, 1839 bytes of data, CRC:-\?[0-9]*, image OK$' "$work/example.log" ||
  fail "the quick start did not verify the example's image: $(tail -n 5 "$work/example.log")"

# Install, as written, from the clone's top folder.
(cd "$top" && bash -e -c "$(block 'cmake --build --preset release' sh)") >"$work/install.log" 2>&1 ||
  fail "Install: $(tail -n 5 "$work/install.log")"
export PATH="$HOME/.local/bin:$PATH"
kuv_web --version | grep -q '^kuv_web [0-9]' || fail "kuv_web --version"

# What gets packed: the sample site the README builds, and explain's lines for it.
(cd "$top" && bash -c "$(block 'cp -R example/data try-data' sh)" >explain.out) &&
  fail "explain of the sample site should exit 1"
block 'kuv_web explain try-data' text | sort >"$work/explain.want"
sort "$top/explain.out" | diff "$work/explain.want" - || fail "explain's sample"

# Before you flash, from the top folder: each command of the transcript, run as written, and
# its lines.
python3 - "$(block 'with the real `file_addr`' text)" >"$work/flash.sh" <<'PY'
import sys
print("set -e")
for line in sys.argv[1].split("\n"):
    if line.startswith("$ "):
        print(line[2:])
PY
(cd "$top" && bash "$work/flash.sh" >flash.out) || fail "the Before you flash transcript"
block 'with the real `file_addr`' text | grep -v '^\$ ' | normalised >"$work/flash.want"
normalised <"$top/flash.out" | diff "$work/flash.want" - || fail "Before you flash's lines"

# The firmware snippet of the reader's README, compiled as written on this machine against the
# example's image: "/" must serve the page.
{
  printf '#include <stdio.h>\n#include <string.h>\n#include "kuv_web_reader.h"\n'
  printf 'static int status; static size_t sent;\n'
  printf 'static void send_status(int s, const char* t) { status = s; (void)t; }\n'
  printf 'static void send_bytes(const uint8_t* d, uint32_t n) { (void)d; sent += n; }\n'
  printf 'static void send_live_values(void) { sent += 1000000; }\n'
  block 'Serving a request from the image in flash' c reader/README.md
  printf 'static uint8_t web_image[1 << 20];\n'
  printf 'int main(int argc, char** argv) {\n'
  printf '  FILE* f = fopen(argv[1], "rb");\n  size_t n = fread(web_image, 1, sizeof web_image, f);\n'
  printf '  if (kwr_open_memory(&site, web_image, n, NULL) != KWR_OK) return 3;\n'
  printf '  serve("/", 1);\n  printf("%%d %%zu\\n", status, sent);\n'
  printf '  serve("/missing.html", 13);\n  printf("%%d\\n", status);\n  return 0;\n}\n'
} >"$work/snippet.c"
cc -std=c99 -Wall -Werror -I"$top/reader" "$work/snippet.c" "$top/reader/kuv_web_reader.c" \
  -o "$work/snippet" || fail "the firmware snippet does not compile"
page_parts=$(( $(stat -c %s "$top/example/data/index.html") - 146 + 1000000 ))
[[ $("$work/snippet" "$top/example/out/kuv_web.bin") == "200 $page_parts"$'\n'"404" ]] ||
  fail "the firmware snippet does not serve / as /index.html"

# Using it on your own site: the script, as written.
mkdir -p "$work/my-site/out"
cp -R "$top/example/data" "$work/my-site/data"
(cd "$work" && bash -c "$(block '### In a script or CI' sh)") || fail "the script sample"
cd "$work/my-site"
kuv_web explain >explain.txt || fail "explain of the example left something out"
grep -qx '4 files will be packed, 0 left out' explain.txt || fail "explain's summary"
kuv_web_builder </dev/null >build.log || fail "the builder failed on the example"
grep -qx 'Finished! Find the generated .bin in ./out folder.' build.log || fail "completion line"
kuv_web verify out/kuv_web.bin >verify.txt || fail "verify"
grep -q '^4 files, 1839 bytes of data, CRC:-\?[0-9]*, image OK$' verify.txt || fail "verify line"

# The checksum, as printed and as stored.
crc=$(grep -o 'CRC:-\?[0-9]*' build.log | cut -d: -f2)
unsigned=$(( crc & 0xFFFFFFFF ))
stored=$(tail -c 8 out/kuv_web.bin | od -An -tx1 | tr -d ' \n')
want=$(printf 'aa88%02x%02x%02x%02xaa88' $((unsigned & 255)) $((unsigned >> 8 & 255)) \
  $((unsigned >> 16 & 255)) $((unsigned >> 24 & 255)))
[[ $stored == "$want" ]] || fail "trailer $stored, expected $want for CRC:$crc"

# What gets packed, and what does not.
touch data/favicon.ico data/img/logo.svg
mkdir -p data/v1.2 && touch data/v1.2/app.js
if kuv_web explain >explain.txt; then fail "explain should exit 1 when files are left out"; fi
sort explain.txt >explain.sorted
printf '%s\n' '4 files will be packed, 3 left out' \
  'data/favicon.ico: .ico is not a packed type' \
  'data/img/logo.svg: .svg is not a packed type' \
  'data/v1.2: a folder whose name has a "." is never entered' | sort | diff - explain.sorted
if kuv_web explain >/dev/null && kuv_web_builder </dev/null >/dev/null; then fail "explain && build"; fi

# Before you flash.
kuv_web list out/kuv_web.bin | grep -q '^1,/index.html,[0-9]*,532,267,146$' || fail "list"
kuv_web extract out/kuv_web.bin unpacked >/dev/null
for f in app.js style.css index.html img/logo.png; do
  cmp -s "unpacked/$f" "data/$f" || fail "extracted $f differs"
done

# Preview in a browser: the URL from the first line, a page, a missing file, Ctrl-C.
fetch() {
  python3 -c 'import sys, urllib.request, urllib.error
try:
    r = urllib.request.urlopen(sys.argv[1]); print(r.status); sys.stdout.buffer.write(r.read())
except urllib.error.HTTPError as e:
    print(e.code); sys.stdout.buffer.write(e.read())' "$1"
}
serve_and_fetch() {
  kuv_web serve out/kuv_web.bin --port 0 "$@" >serve.log 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q 'http://' serve.log && break; sleep 0.1; done
  url=$(grep -o 'http://127.0.0.1:[0-9]*/' serve.log | head -n 1)
  [[ -n $url ]] || fail "serve printed no URL: $(cat serve.log)"
  fetch "$url" >page.txt
  fetch "${url}img/logo.svg" >missing.txt
  kill -INT "$server"
  wait "$server" || fail "serve did not stop cleanly on Ctrl-C"
  server=
}
serve_and_fetch
[[ $(head -n 1 page.txt) == 200 ]] || fail "serve /"
tail -n +2 page.txt | cmp -s - data/index.html || fail "served page differs"
[[ $(head -n 1 missing.txt) == 404 ]] || fail "serve of a missing file"
grep -q 'GET /img/logo.svg 404 .*data/img/logo.svg exists, but .svg is not a packed type' serve.log ||
  fail "serve's log of a missing file: $(cat serve.log)"
cp -R "$top/example/fill" fill
serve_and_fetch --fill fill
grep -q 'region filled from fill/index.html' serve.log || fail "serve --fill"
# The README's sample, from the top folder as it says (on a free port instead of 8080).
cd "$top"
cd example
serve_and_fetch --fill fill
grep -q 'region filled from fill/index.html' serve.log || fail "serve --fill in the example"
# The --fill transcript of serve's guide, where it lives: each line it shows but the URL's (the
# port is another here) is a line of serve's log, the checksum as the file system's order makes it.
block '$ kuv_web serve out/kuv_web.bin --fill fill' text | grep -v '^\$ \|:8080/' |
  normalised | comm -23 - <(normalised <serve.log) | grep -q . &&
  fail "serve's --fill transcript in docs/serve.md is not what serve printed: $(cat serve.log)"

# When your site does not fit: Jinja's documentation, where its package is installed.
docs=/usr/share/doc/python-jinja2-doc/html
if [[ -d $docs ]]; then
  cd "$work"
  cp -rL "$docs" jinja-docs
  if kuv_web explain jinja-docs >explain-site.txt; then fail "explain of Jinja's documentation"; fi
  kuv_web fit jinja-docs jinja-device --report fit.txt >fit-out.txt ||
    fail "fit of Jinja's documentation: $(tail -n 3 fit-out.txt fit.txt)"
  grep -q '^renamed: _static/documentation_options.js as /_static/documentati-[a-z2-9]*\.js$' fit.txt ||
    fail "fit's renames"
  head -n 1 fit.txt | grep -q '^fit: [0-9]* files written, [0-9]* renamed, [0-9]* references rewritten, ' ||
    fail "fit's summary"
  cd jinja-device
  kuv_web explain >explain.txt || fail "explain after fit: $(cat explain.txt)"
  grep -q ' files will be packed, 0 left out$' explain.txt || fail "explain's summary after fit"
  kuv_web_builder </dev/null >build.log || fail "the builder after fit"
  kuv_web verify out/kuv_web.bin >/dev/null || fail "verify after fit"
  # The transcript of fit's guide, where it lives: the lines it shows of each command's output
  # ("..." stands for those it leaves out) come in that order in what the command printed here.
  python3 - "$(block 'built by Sphinx) as an example' text)" "$work/explain-site.txt" \
    "$work/fit.txt" "$work/jinja-device/explain.txt" <<'PY' || fail "fit's transcript in docs/fit.md"
import sys
outputs = {"kuv_web explain jinja-docs": sys.argv[2], "cat fit.txt": sys.argv[3],
           "kuv_web explain": sys.argv[4]}
shown, command = {}, None
for line in sys.argv[1].split("\n"):
    if line.startswith("$ "):
        command = line[2:]
        shown[command] = []
    elif line != "..." and command is not None:
        shown[command].append(line)
if set(outputs) - set(shown):
    sys.exit(f"the transcript lacks {sorted(set(outputs) - set(shown))}")
for command, path in outputs.items():
    got = open(path, encoding="utf-8").read().split("\n")
    at = 0
    for line in shown[command]:
        try:
            at = got.index(line, at) + 1
        except ValueError:
            sys.exit(f"{command}: {line!r} is not in its output, or not in that order")
PY
fi

# Troubleshooting: ran in the wrong folder.
mkdir -p "$work/wrong/out"
cd "$work/wrong"
if kuv_web_builder </dev/null >build.log; then fail "no data folder should exit 1"; fi
grep -qx 'open dir failed!' build.log || fail "wrong folder message"
[[ $(stat -c %s out/kuv_web.bin) == 8 ]] || fail "wrong folder image is not 8 bytes"
echo "README commands OK"
