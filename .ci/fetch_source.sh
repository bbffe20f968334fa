#!/usr/bin/env bash
# Unpacks one Debian source package into a folder, without touching the system's apt
# configuration (private_apt.sh).
# usage: fetch_source.sh PACKAGE DEST   (DEST receives the unpacked source tree's contents)
set -euo pipefail
package=$1
dest=$2
if [[ -f $dest/.fetched ]]; then exit 0; fi
source "$(dirname "$0")/private_apt.sh"
private_apt_setup "${KUV_WEB_APT_STATE:-/var/tmp/kuv-web-apt}" deb-src

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && apt-get "${private_apt[@]}" source -qq "$package" >/dev/null)
tree=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
mkdir -p "$dest"
cp -a "$tree"/. "$dest"/
touch "$dest/.fetched"
echo "unpacked the source package $package into $dest"
