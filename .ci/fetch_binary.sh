#!/usr/bin/env bash
# Unpacks one Debian binary package of another architecture into a folder (for a cross build to
# link), without installing it and without touching the system's apt configuration
# (private_apt.sh).
# usage: fetch_binary.sh PACKAGE ARCH DEST   (DEST receives the package's files: DEST/usr/...)
set -euo pipefail
package=$1
arch=$2
dest=$3
if [[ -f $dest/.fetched ]]; then exit 0; fi
source "$(dirname "$0")/private_apt.sh"
private_apt_setup "${KUV_WEB_APT_STATE:-/var/tmp/kuv-web-apt}-$arch" deb "$arch"

downloaded=$(mktemp -d)
trap 'rm -rf "$downloaded"' EXIT
(cd "$downloaded" && apt-get "${private_apt[@]}" download -qq "$package:$arch" 2>/dev/null)
mkdir -p "$dest"
dpkg-deb -x "$downloaded"/*.deb "$dest"
touch "$dest/.fetched"
echo "unpacked the $arch package $package into $dest"
