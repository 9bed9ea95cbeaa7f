#!/usr/bin/env bash
# What a Windows user downloads, from the built programs: the installer, the portable zip of the program
# and every DLL it loads, and zelvano-hostctl.exe on its own. With $ZELVANO_SIGN_PKCS12 set (see
# sign.sh), the programs, the uninstaller and the installer are signed.
#   package.sh BIN_DIR ICON VERSION COPYRIGHT DIST_DIR
set -euo pipefail
bin=${1:?bin dir} icon=${2:?icon} version=${3:?version} copyright=${4:?copyright}
dist=$(realpath -m "${5:?dist dir}")
here=$(cd "$(dirname "$0")" && pwd)
payload=$dist.payload/zelvano-clientarea
rm -rf "$dist" "$dist.payload"
mkdir -p "$dist" "$payload"
cp "$bin/zelvano-clientarea.exe" "$bin/WebView2Loader.dll" "$bin/WebView2Loader-LICENSE.txt" "$payload/"
cp "$bin/zelvano-hostctl.exe" "$dist/"
sign=()
if [ -n "${ZELVANO_SIGN_PKCS12:-}" ]; then
  "$here/sign.sh" "$payload/zelvano-clientarea.exe" "$dist/zelvano-hostctl.exe"
  sign=("-DSIGN=\"$here/sign.sh\"")
fi
setup=$dist/zelvano-clientarea-$version-setup.exe
makensis -INPUTCHARSET UTF8 -V2 -DVERSION="$version" -DCOPYRIGHT="$copyright" -DBIN="$payload" -DICON="$icon" \
  -DOUT="$setup" "${sign[@]}" "$here/installer.nsi"
(cd "$dist.payload" && cmake -E tar cf "$dist/zelvano-clientarea-$version-windows-x64.zip" --format=zip zelvano-clientarea)
rm -rf "$dist.payload"
