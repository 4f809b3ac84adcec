#!/usr/bin/env bash
# Installs the build into a staging folder and checks what the desktop reads: the launcher entry,
# the AppStream description and the icon in every size a launcher asks for.
set -euo pipefail
build="${1:-build}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
share="$stage/usr/share"
desktop-file-validate "$share/applications/org.ostrabel.Ostrabel.desktop"
appstreamcli validate --no-net --explain "$share/metainfo/org.ostrabel.Ostrabel.metainfo.xml"
for size in 16 24 32 48 64 128 256 512; do
  test -s "$share/icons/hicolor/${size}x${size}/apps/org.ostrabel.Ostrabel.png"
done
test -s "$share/icons/hicolor/scalable/apps/org.ostrabel.Ostrabel.svg"
test -x "$stage/usr/bin/ostrabel"
echo "desktop files: valid"
