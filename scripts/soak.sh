#!/usr/bin/env bash
# A long run of the bridge (not part of the tests): the demo page in
# headless Chromium capturing without pause from a virtual tablet, a second
# page making calls without pause, and every minute the memory and CPU of the
# service and its servers, the pen events and the calls; at the end each
# process's memory at the start and at the end.
#
#   scripts/soak.sh [MINUTES]      (default 60)
#
# Uses the programs of $INKORA_BUILD (default build/). SOAK_RATE and
# SOAK_CALL_PAUSE_MS: see test/web/soak.mjs. Every process it starts ends
# with it, also on Ctrl-C.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${INKORA_BUILD:-$ROOT/build}
MINUTES=${1:-60}
if ! [[ $MINUTES =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "usage: $0 [MINUTES]" >&2
  exit 2
fi
for program in bridge/service/inkoraSkrib_Service bridge/server/inkoraSkrib_Server tools/inkoraSkrib_VirtualTablet; do
  if [[ ! -x $BUILD/$program ]]; then
    echo "$BUILD/$program is missing: build the bridge first" >&2
    exit 2
  fi
done

node "$ROOT/test/web/soak.mjs" "$BUILD" "$MINUTES" &
soak=$!
# The node process stops the service (and with it the servers), the virtual
# tablets and Chromium; it is given 15 s for that.
stop() {
  if kill -0 "$soak" 2>/dev/null; then
    kill -TERM "$soak" 2>/dev/null || true
    for _ in $(seq 150); do
      kill -0 "$soak" 2>/dev/null || return 0
      sleep 0.1
    done
    kill -KILL "$soak" 2>/dev/null || true
  fi
}
trap 'stop; exit 130' INT TERM HUP
trap stop EXIT
wait "$soak"
