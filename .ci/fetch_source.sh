#!/usr/bin/env bash
# Unpacks one Debian source package into a folder, without touching the system's apt
# configuration: apt-get reads a private sources list (the system's deb entries as deb-src) and
# keeps its lists in a private state folder.
# usage: fetch_source.sh PACKAGE DEST   (DEST receives the unpacked source tree's contents)
set -euo pipefail
package=$1
dest=$2
if [[ -f $dest/.fetched ]]; then exit 0; fi

state=${KUV_WEB_APT_STATE:-/var/tmp/kuv-web-apt}
mkdir -p "$state/sources.list.d" "$state/lists/partial"
: > "$state/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$state/sources.list.d/$(basename "$f")"
done
if [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$state/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] || continue
  sed -n 's/^deb /deb-src /p' "$f" >> "$state/sources.list"
done
apt_options=(-o "Dir::Etc::SourceList=$state/sources.list"
  -o "Dir::Etc::SourceParts=$state/sources.list.d" -o "Dir::State::Lists=$state/lists")

# One update per state folder and day is enough for every package fetched.
stamp=$state/updated-$(date +%F)
if [[ ! -f $stamp ]]; then
  apt-get "${apt_options[@]}" update -qq
  touch "$stamp"
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && apt-get "${apt_options[@]}" source -qq "$package" >/dev/null)
tree=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
mkdir -p "$dest"
cp -a "$tree"/. "$dest"/
touch "$dest/.fetched"
echo "unpacked the source package $package into $dest"
