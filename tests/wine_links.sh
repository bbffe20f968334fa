#!/usr/bin/env bash
# The Windows build under wine, against Unix links planted in the target folder (wine shows them
# to Windows programs as reparse points, by name only): kuv_web.exe extract must refuse them and
# write nothing through them. Usage: wine_links.sh BUILDER.exe KUV_WEB.exe EMULATOR...
set -euo pipefail
builder=$1
kuv_web=$2
shift 2
emulator=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p data/img out outside
echo "<p>page</p>" >data/index.html
echo "png" >data/img/a.png
"${emulator[@]}" "$builder" </dev/null >/dev/null

status=0
for planted in "folder:img" "file:index.html" "dangling:app.js"; do
  kind=${planted%%:*}
  name=${planted#*:}
  rm -rf x outside/*
  mkdir x
  case $kind in
    folder) ln -s "$work/outside" "x/$name" ;;
    file) echo "untouched" >outside/page.html && ln -s "$work/outside/page.html" "x/$name" ;;
    dangling) ln -s "$work/outside/new.js" "x/$name" && echo "js" >data/app.js &&
      "${emulator[@]}" "$builder" </dev/null >/dev/null ;;
  esac
  if "${emulator[@]}" "$kuv_web" extract out/kuv_web.bin x >/dev/null 2>errors.txt; then
    echo "FAIL ($kind link): extracted with a link in the way"
    status=1
  elif ! grep -q "nothing extracted" errors.txt; then
    echo "FAIL ($kind link): $(cat errors.txt)"
    status=1
  fi
  if [[ -e outside/a.png || -e outside/new.js ]] ||
    { [[ -e outside/page.html ]] && [[ "$(cat outside/page.html)" != "untouched" ]]; }; then
    echo "FAIL ($kind link): written through the link"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "links refused, nothing written through them"
exit $status
