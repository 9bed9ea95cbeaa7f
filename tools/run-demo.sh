#!/usr/bin/env bash
# Starts the service simulator on a free port and the client pointed at it; stops the simulator when
# the client's window is closed. A fresh API key is made for each run, so none is kept anywhere.
set -euo pipefail
BUILD=${1:?build directory}
shift || true
SIM=$BUILD/tools/simulator/zelvano-simulator
APP=$BUILD/src/zelvano-clientarea

key="zdm_$(openssl rand -hex 20)"
log=$(mktemp /tmp/zelvano-simulator.XXXXXX.log)
ZELVANO_API_KEY=$key "$SIM" --port "${ZELVANO_SIM_PORT:-0}" > "$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$log"' EXIT

url='' ca=''
for _ in $(seq 1 200); do
  url=$(sed -n 's/^url: //p' "$log" | head -n1)
  ca=$(sed -n 's/^ca: //p' "$log" | head -n1)
  [ -n "$url" ] && [ -n "$ca" ] && break
  kill -0 $sim 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.05
done
[ -n "$url" ] || { echo "the simulator did not start" >&2; cat "$log" >&2; exit 1; }

echo "Service simulator at $url (its log: $log)"
# The simulator prints its demo accounts after the first two lines; second-factor codes appear in its log.
sed -n '3,/^$/p' "$log" | grep -v '^[A-Z]\+ /' || true
echo "Starting Zelvano Clientarea; close its window to stop."
ZELVANO_SERVICE_ORIGIN=$url ZELVANO_CA_FILE=$ca ZELVANO_API_KEY=$key "$APP" "$@"
