#!/usr/bin/env bash
# Code signing as a release build does it (packaging/windows/package.sh, given a certificate), with a
# throwaway certificate made here: osslsigncode verifies zelvano-hostctl.exe, the installer, the zip's
# program, and, installed under Wine from the signed installer, the program and the uninstaller; the
# signed installer and uninstaller still run. An unsigned program does not pass the same check.
#   check-signing.sh BIN_DIR ICON VERSION COPYRIGHT   (needs DISPLAY and WINEPREFIX, as run.sh sets them)
set -uo pipefail
bin=$(realpath "${1:?bin dir}") icon=${2:?icon} version=${3:?version} copyright=${4:?copyright}
: "${DISPLAY:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "check-signing: $*" >&2; fail=1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvano Clientarea test signing" \
  -addext keyUsage=digitalSignature -addext extendedKeyUsage=codeSigning \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null || { bad "openssl cannot make a certificate"; exit 1; }
password='a throwaway pass'
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/sign.p12" -passout "pass:$password" ||
  { bad "openssl cannot make the PKCS#12 file"; exit 1; }

ZELVANO_SIGN_PKCS12=$tmp/sign.p12 ZELVANO_SIGN_PASSWORD=$password \
  "$root/packaging/windows/package.sh" "$bin" "$icon" "$version" "$copyright" "$tmp/dist" >"$tmp/package.log" 2>&1 ||
  { bad "packaging with signing failed: $(cat "$tmp/package.log")"; exit 1; }

signed() {  # signed FILE: osslsigncode finds a valid signature by the throwaway certificate
  osslsigncode verify -CAfile "$tmp/cert.pem" -in "$1" >"$tmp/verify.log" 2>&1 &&
    grep -q "Subject: /CN=Zelvano Clientarea test signing" "$tmp/verify.log"
}
signed "$bin/zelvano-hostctl.exe" && bad "an unsigned program passes the check"
setup=$tmp/dist/zelvano-clientarea-$version-setup.exe
mkdir "$tmp/zip"
(cd "$tmp/zip" && cmake -E tar xf "$tmp/dist/zelvano-clientarea-$version-windows-x64.zip") || bad "cannot unpack the zip"
for f in "$tmp/dist/zelvano-hostctl.exe" "$setup" "$tmp/zip/zelvano-clientarea/zelvano-clientarea.exe"; do
  signed "$f" || bad "$(basename "$f") is not signed: $(tail -n 5 "$tmp/verify.log")"
done

# The uninstaller exists only inside the installer: install into a folder of the test's own.
dir=$WINEPREFIX/drive_c/signed-install
wine "$setup" /S '/D=C:\signed-install' || bad "the signed installer failed ($?)"
for f in zelvano-clientarea.exe uninstall.exe; do
  signed "$dir/$f" || bad "the installed $f is not signed: $(tail -n 5 "$tmp/verify.log")"
done
wine "$dir/uninstall.exe" /S '_?=C:\signed-install' || bad "the signed uninstaller failed ($?)"
for _ in $(seq 1 50); do [ -e "$dir" ] || break; sleep 0.2; done
[ -e "$dir" ] && bad "the signed uninstaller left $(ls -A "$dir")"
exit $fail
