#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the programs, the desktop entry, the metainfo and an icon
# for every hicolor size the window's icon name needs, each image of the size its folder claims.
set -uo pipefail
BUILD=${1:?build directory}
VERSION=${2:?project version}
APP_ID=${3:?application id}
PREFIX=$(mktemp -d /tmp/zelvano-install.XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

for exe in bin/zelvano-clientarea bin/zelvano-hostctl; do
  [ -x "$PREFIX/$exe" ] || bad "$exe missing or not executable"
done
desktop=$PREFIX/share/applications/$APP_ID.desktop
[ -f "$desktop" ] || bad "desktop entry missing"
[ -f "$PREFIX/share/metainfo/$APP_ID.metainfo.xml" ] || bad "metainfo missing"
# Each manual page is made from its program's --help, so an option the program offers is in it.
for pair in zelvano-clientarea:--version zelvano-hostctl:--memory-store; do
  page=${pair%%:*} option=${pair#*:}
  man=$PREFIX/share/man/man1/$page.1.gz
  if [ ! -f "$man" ]; then bad "no manual page $page.1.gz"; continue; fi
  zcat "$man" | sed 's/\\-/-/g' | grep -q -- "$option" || bad "the manual page of $page does not mention $option"
done
for doc in copyright changelog.gz; do
  [ -f "$PREFIX/share/doc/zelvano-clientarea/$doc" ] || bad "no share/doc/zelvano-clientarea/$doc"
done

icon=$(sed -n 's/^Icon=//p' "$desktop" 2>/dev/null | head -n1)
[ -n "$icon" ] || bad "the desktop entry names no icon"
# Width and height are the big-endian words at bytes 16..23 of a PNG (inside the IHDR chunk).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for s in 16 24 32 48 64 256; do
  f=$PREFIX/share/icons/hicolor/${s}x${s}/apps/$icon.png
  if [ ! -f "$f" ]; then bad "no ${s}x${s} icon $icon.png"; continue; fi
  [ "$(head -c8 "$f" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || bad "$f is not a PNG"
  [ "$(png_size "$f")" = "${s}x${s}" ] || bad "$f is $(png_size "$f"), not ${s}x${s}"
done
grep -q '<svg' "$PREFIX/share/icons/hicolor/scalable/apps/$icon.svg" 2>/dev/null || bad "no scalable $icon.svg"

got=$("$PREFIX/bin/zelvano-clientarea" --version 2>&1)
[ "$got" = "Zelvano Clientarea $VERSION" ] || bad "installed --version printed '$got'"

[ $fail -eq 0 ] && echo "install layout: complete ($(find "$PREFIX" -type f | wc -l) files)"
exit $fail
