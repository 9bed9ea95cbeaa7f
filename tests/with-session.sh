#!/usr/bin/env bash
# Runs a command inside a throwaway desktop session: its own HOME and XDG folders, a private D-Bus
# session bus with an unlocked gnome-keyring (the Secret Service), and an Xvfb display.
# Everything started here is stopped when the command ends.
set -uo pipefail
SESSION_DIR=$(mktemp -d /tmp/zelvano-session.XXXXXX)
export ZELVANO_REAL_HOME=${ZELVANO_REAL_HOME:-${HOME:-/root}}
export HOME=$SESSION_DIR/home XDG_RUNTIME_DIR=$SESSION_DIR/run
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1  # no accessibility bus in the test session

xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$SESSION_DIR"
}
trap cleanup EXIT

if [ "${ZELVANO_NO_DISPLAY:-}" != 1 ]; then
  # -displayfd lets Xvfb pick a free display number, so parallel runs do not collide.
  exec 3> "$SESSION_DIR/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 200); do [ -s "$SESSION_DIR/display" ] && break; sleep 0.05; done
  DISPLAY=":$(head -n1 "$SESSION_DIR/display")"
  export DISPLAY
fi

export ZELVANO_SESSION_CMD="$*"
# The inner script is quoted on purpose: its variables belong to the session's shell.
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
  printf %s test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & kpid=$!
  for _ in $(seq 1 250); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.02
  done
  "$@"; rc=$?
  kill $kpid 2>/dev/null; wait $kpid 2>/dev/null
  exit $rc' bash "$@"
