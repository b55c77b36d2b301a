#!/usr/bin/env bash
# Starts the local service with its demo catalogue and the desktop program against it.
# Without a display, or before the desktop program exists, it serves the web build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/tarvel-local-service"
APP="$ROOT/build/native/tarvel"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -f local-service/src/main.ts ]; then
  (cd local-service && exec node_modules/.bin/tsx src/main.ts --data "$DATA_DIR") &
  pids+=($!)
  # wait until the service answers
  for _ in $(seq 1 300); do
    curl -fsS -o /dev/null "http://127.0.0.1:8787/api/v1/health" 2>/dev/null && break
    sleep 0.2
  done
  # A build without a release key verifies updates with the key of this service's data folder.
  if [ -f "$DATA_DIR/update.pub" ]; then
    export TARVEL_DEV_UPDATER_PUBKEY="$(sed -n 2p "$DATA_DIR/update.pub")"
  fi
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$APP" ]; then
  "$APP"
else
  [ -x "$APP" ] && echo "No display found: serving the web build instead of starting the desktop program."
  echo "Web app: http://127.0.0.1:4173/"
  (cd web && exec npx vite preview --host 127.0.0.1 --port 4173 --strictPort) &
  pids+=($!)
  wait "${pids[@]}"
fi
