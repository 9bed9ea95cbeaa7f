#!/usr/bin/env bash
# Builds the .deb from a build directory and holds it to Debian's checker (lintian: no error and no
# warning), installs it into this machine with apt (so its declared dependencies must resolve), starts
# the installed program on the session's display against the service simulator and checks the
# sign-in screen, then removes the package again.
# Runs inside tests/with-session.sh, which gives DISPLAY, D-Bus with a keyring, and a throwaway HOME.
set -uo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PKG=zelvano-clientarea

# Each step's outcome also goes to $ZELVANO_COUNTS (one "pass|fail|skip STEP" line) for tests/run-all.sh.
step=prepare
count() { echo "$1 $2" >>"${ZELVANO_COUNTS:-/dev/null}"; }
fail() {
  count fail "$step"
  echo "FAIL: $*" >&2
  exit 1
}
[ -f "$BUILD/CPackConfig.cmake" ] || fail "$BUILD has no CPackConfig.cmake (configure it first)"
command -v dpkg >/dev/null || fail "no dpkg here: the package is a Debian package"
command -v lintian >/dev/null || fail "no lintian (apt: lintian)"

present() { dpkg-query -W -f='${Status}' $PKG 2>/dev/null | grep -qv 'not-installed'; }
WORK=$(mktemp -d /tmp/zelvano-package.XXXXXX)
chmod 755 "$WORK"  # apt reads the .deb as its unprivileged user
installed_here=0
cleanup() {
  if [ $installed_here = 1 ] && present; then
    dpkg --purge $PKG >/dev/null 2>&1 || echo "WARNING: could not remove $PKG" >&2
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $BUILD/CMakeCache.txt"
app_id=$(sed -n 's/^ZELVANO_APP_ID:STRING=//p' "$BUILD/CMakeCache.txt")
[ -n "$app_id" ] || fail "no application id in $BUILD/CMakeCache.txt"

step=build
echo "-- building the package"
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK" > "$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log" >&2; fail "cpack"; }
deb=$WORK/${PKG}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$WORK" >&2; fail "no $deb"; }

count pass build
step=lintian
echo "-- lintian"
# Every error and warning fails; the informational tags are left to lintian's own display.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" > "$WORK/lintian.log" 2>&1 ||
  { grep -v '^running with root privileges' "$WORK/lintian.log" >&2; fail "lintian found errors or warnings in the package"; }

count pass lintian
step=install
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root"
  count skip install
  exit 0
fi
command -v apt-get >/dev/null || fail "no apt-get here"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run inside tests/with-session.sh"
[ -d "$ROOT/node_modules/selenium-webdriver" ] || fail "no node_modules: run npm ci"

# Two runs on one machine would install and remove the same package under each other.
exec 9> /tmp/zelvano-package-test.lock
flock -w 300 9 || fail "another package test holds /tmp/zelvano-package-test.lock"
if present; then
  fail "$PKG is already on this machine; remove it first (this test removes what it installs)"
fi

[ "$(dpkg-deb -f "$deb" Package)" = $PKG ] || fail "package name is '$(dpkg-deb -f "$deb" Package)'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is '$(dpkg-deb -f "$deb" Version)', not $version"
# The dependency names, without versions or alternatives' separators.
depends=" $(dpkg-deb -f "$deb" Depends | tr ',|' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | tr '\n' ' ') "
for d in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libbrotli1 fonts-noto-color-emoji; do
  [[ $depends == *" $d "* ]] || fail "the package does not depend on $d (Depends: $(dpkg-deb -f "$deb" Depends))"
done

echo "-- installing $(basename "$deb")"
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=120 \
  "$deb" > "$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log" >&2; fail "apt-get install"; }
for f in /usr/bin/zelvano-clientarea /usr/share/applications/$app_id.desktop \
         /usr/share/metainfo/$app_id.metainfo.xml /usr/share/man/man1/zelvano-clientarea.1.gz \
         /usr/share/icons/hicolor/48x48/apps/zelvano-clientarea.png; do
  dpkg -S "$f" 2>/dev/null | grep -q "^$PKG:" || fail "$f is not installed by $PKG"
done

got=$(/usr/bin/zelvano-clientarea --version 2>&1)
[ "$got" = "Zelvano Clientarea $version" ] || fail "the installed --version printed '$got'"

count pass install
step=installed-app
echo "-- the installed program against the simulator"
(cd "$ROOT" && ZELVANO_BUILD_DIR=$BUILD ZELVANO_APP_BINARY=/usr/bin/zelvano-clientarea \
  ZELVANO_ARTIFACTS=$BUILD/artifacts/package \
  timeout -k 5 100 node --test --test-reporter=spec packaging/installed-app.test.mjs) || fail "the installed program"

count pass installed-app
step=remove
echo "-- removing the package"
dpkg --purge $PKG > "$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg --purge"; }
[ ! -e /usr/bin/zelvano-clientarea ] || fail "/usr/bin/zelvano-clientarea is still there after removal"
count pass remove
echo "Debian package: builds, passes lintian, installs, shows the sign-in screen, removes cleanly"
