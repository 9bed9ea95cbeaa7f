#!/usr/bin/env bash
# Signs Windows executables in place with osslsigncode (Authenticode, SHA-256): the certificate and key
# from the PKCS#12 file $ZELVANO_SIGN_PKCS12, its password from $ZELVANO_SIGN_PASSWORD (handed to
# osslsigncode on its standard input, never on a command line), and an RFC 3161 time stamp from
# $ZELVANO_SIGN_TIMESTAMP_URL when it is set (so the signature outlives the certificate).
#   sign.sh FILE…
set -euo pipefail
: "${ZELVANO_SIGN_PKCS12:?the PKCS#12 file to sign with}"
[ -n "${ZELVANO_SIGN_PASSWORD+set}" ] || { echo "sign.sh: ZELVANO_SIGN_PASSWORD is not set" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing (apt: osslsigncode)" >&2; exit 1; }
stamp=()
[ -n "${ZELVANO_SIGN_TIMESTAMP_URL:-}" ] && stamp=(-ts "$ZELVANO_SIGN_TIMESTAMP_URL")
for file in "$@"; do
  signed=$file.signing
  rm -f "$signed"
  osslsigncode sign -pkcs12 "$ZELVANO_SIGN_PKCS12" -readpass <(printf '%s' "$ZELVANO_SIGN_PASSWORD") -h sha256 \
    -n "Zelvano Clientarea" -i https://zelvano.com "${stamp[@]}" -in "$file" -out "$signed" >/dev/null ||
    { rm -f "$signed"; echo "sign.sh: signing $file failed" >&2; exit 1; }
  mv -f "$signed" "$file"
done
