#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo: both validators accept them, and they agree with each
# other and with the project's version and application id (both generated from cmake/Identity.cmake).
set -uo pipefail
DESKTOP=${1:?desktop entry}
METAINFO=${2:?metainfo file}
VERSION=${3:?project version}
APP_ID=${4:?application id}
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

# desktop-file-validate exits 0 on warnings; only hints are acceptable here.
out=$(desktop-file-validate "$DESKTOP" 2>&1); rc=$?
[ -n "$out" ] && echo "$out"
if [ $rc -ne 0 ] || grep -qE ': (error|warning):' <<<"$out"; then bad "desktop-file-validate refused $DESKTOP"; fi

appstreamcli validate --no-net --explain "$METAINFO" || bad "appstreamcli refused $METAINFO"

desktop_id=$(basename "$DESKTOP")
[ "$desktop_id" = "$APP_ID.desktop" ] || bad "the desktop entry is named $desktop_id, not after the application id $APP_ID"
key() { sed -n "s/^$1=//p" "$DESKTOP" | head -n1; }
tag() { grep -o "<$1[^>]*>[^<]*</$1>" "$METAINFO" | head -n1 | sed 's/<[^>]*>//g'; }

[ "$(tag id).desktop" = "$desktop_id" ] || bad "component id '$(tag id)' is not the desktop-file id $desktop_id"
[ "$(tag launchable)" = "$desktop_id" ] || bad "launchable '$(tag launchable)' is not $desktop_id"
[ "$(key Exec | cut -d' ' -f1)" = "$(tag binary)" ] || bad "Exec '$(key Exec)' does not start the provided binary '$(tag binary)'"
[ "$(key Name)" = "$(tag name)" ] || bad "desktop Name '$(key Name)' differs from the metainfo name '$(tag name)'"
[ "$(key Name)" = "Zelvano Clientarea" ] || bad "desktop Name is '$(key Name)'"
# The window's WM_CLASS/app id is its program name; the entry must claim it so docks group the window.
[ "$(key StartupWMClass)" = "zelvano-clientarea" ] || bad "StartupWMClass is '$(key StartupWMClass)'"
newest=$(grep -o '<release [^>]*version="[^"]*"' "$METAINFO" | head -n1 | sed 's/.*version="\([^"]*\)"/\1/')
[ "$newest" = "$VERSION" ] || bad "the newest release in the metainfo is '$newest', the project is $VERSION"

[ $fail -eq 0 ] && echo "desktop entry and metainfo: valid and consistent"
exit $fail
