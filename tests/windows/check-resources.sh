#!/usr/bin/env bash
# The executable's identity as the resource tools read it: the icon's images (16 to 256 px, 32-bit),
# the version record's strings and numbers, no debug sections, and the manifest asking for Common
# Controls 6. With --gui, also the GUI subsystem (no console window) and per-monitor DPI awareness;
# else the console subsystem.
set -uo pipefail
exe=${1:?executable}
gui=${2:-}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "resources of $(basename "$exe"): $*" >&2; fail=1; }

# Icon: one group, with exactly these images.
wrestool -x -t14 "$exe" >"$tmp/app.ico" 2>/dev/null || bad "no icon group"
icons=$(icotool -l "$tmp/app.ico" 2>/dev/null | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2@\3/' | sort -n | tr '\n' ' ')
want="16x16@32 24x24@32 32x32@32 48x48@32 64x64@32 256x256@32 "
[ "$icons" = "$want" ] || bad "icon images are '$icons', expected '$want'"

# Version record: the strings (UTF-16, each followed by its value) and the fixed version numbers.
wrestool -x --raw -t16 "$exe" >"$tmp/version.bin" 2>/dev/null || bad "no version record"
iconv -f UTF-16LE -t UTF-8 "$tmp/version.bin" 2>/dev/null | tr '\0' '\n' | grep -v '^[[:space:]]*$' >"$tmp/version.txt"
# Each key follows its header words, the last being the type 1 (text), so a key's line ends in "\x01<key>".
value_of() { grep -a -A1 -E "$(printf '\001')$1\$" "$tmp/version.txt" | sed -n 2p; }
for pair in "ProductName=Zelvano Clientarea" "FileDescription=Zelvano Clientarea" \
            "FileVersion=0.1.0.0" "ProductVersion=0.1.0.0" "LegalCopyright=© 2026 Zelvano"; do
  key=${pair%%=*} want=${pair#*=}
  got=$(value_of "$key")
  [ "$got" = "$want" ] || bad "$key is '$got', expected '$want'"
done
# VS_FIXEDFILEINFO follows the key "VS_VERSION_INFO": signature, structure version, then
# file version MS/LS and product version MS/LS as 32-bit little-endian words.
fixed=$(od -An -v -tx4 -w4 "$tmp/version.bin" | tr -d ' ' | grep -n -m1 '^feef04bd$' | cut -d: -f1)
if [ -z "$fixed" ]; then
  bad "no fixed version information"
else
  words=$(od -An -v -tx4 -w4 "$tmp/version.bin" | tr -d ' ' | sed -n "$((fixed + 2)),$((fixed + 5))p" | tr '\n' ' ')
  [ "$words" = "00000001 00000000 00000001 00000000 " ] || bad "fixed file/product version words are '$words' (want 0.1.0.0 twice)"
fi

# What ships carries no debug information.
debug=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
[ -z "$debug" ] || bad "debug sections: $debug"

# Manifest: Common Controls version 6.
wrestool -x --raw -t24 "$exe" >"$tmp/manifest.xml" 2>/dev/null || bad "no manifest"
tr -d '\n' <"$tmp/manifest.xml" | grep -Eq 'name="Microsoft\.Windows\.Common-Controls"[[:space:]]+version="6\.0\.0\.0"' ||
  bad "the manifest does not ask for Common Controls 6"

# Subsystem, from the PE optional header.
subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/^Subsystem/{print $2}')
if [ "$gui" = --gui ]; then
  [ "$subsystem" = 00000002 ] || bad "subsystem is '$subsystem', expected 00000002 (Windows GUI)"
  flat=$(tr -d '\n' <"$tmp/manifest.xml")
  echo "$flat" | grep -Eq '<dpiAwareness[^>]*>PerMonitorV2' || bad "the manifest does not ask for per-monitor (v2) DPI awareness"
  echo "$flat" | grep -Eq '<dpiAware[^>]*>true/pm<' || bad "the manifest lacks the per-monitor dpiAware fallback"
  [ "$(value_of OriginalFilename)" = "$(basename "$exe")" ] || bad "OriginalFilename is '$(value_of OriginalFilename)'"
else
  [ "$subsystem" = 00000003 ] || bad "subsystem is '$subsystem', expected 00000003 (Windows console)"
fi

exit $fail
