#!/usr/bin/env bash
# Starts the local service with its demo catalogue, serves the web build at the public site's
# address of config/settings.json (where the program's links point: a pack's readme, shared
# addresses, the legal pages), and starts the desktop program against both. Without a display, or
# before the desktop program exists, the web build is the way in.
# What the three print goes to build/run/*.log (PROGRAM_OUTPUT=terminal shows the program's, the
# web engine's diagnostics among it, here); the addresses and the demo accounts come last, once
# the window is up.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/tarvel-local-service"
APP="$ROOT/build/native/tarvel"
LOGS="$ROOT/build/run"
mkdir -p "$LOGS"
: > "$LOGS/local-service.log"
: > "$LOGS/web.log"
: > "$LOGS/tarvel.log"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM

setting() { node -p "require('./config/settings.json').$1"; }
SITE_URL=$(setting site_url)
API_URL=$(setting api_base_url)
# Waits until the address answers, or gives up when the process that should answer has ended.
answers() {
  for _ in $(seq 1 600); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The service and the web server start together; the program waits for the service alone.
service=""
if [ -f local-service/src/main.ts ]; then
  (cd local-service && exec node_modules/.bin/tsx src/main.ts --data "$DATA_DIR") >> "$LOGS/local-service.log" 2>&1 &
  service=$!
  pids+=("$service")
fi
site_host=$(node -p "new URL('$SITE_URL').hostname")
site_port=$(node -p "const u = new URL('$SITE_URL'); u.port || (u.protocol === 'https:' ? 443 : 80)")
(cd web && exec node_modules/.bin/vite preview --host "$site_host" --port "$site_port" --strictPort) >> "$LOGS/web.log" 2>&1 &
web=$!
pids+=("$web")

if [ -n "$service" ]; then
  answers "$API_URL/api/v1/health" "$service" || true
fi

app=""
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$APP" ]; then
  if [ "${PROGRAM_OUTPUT:-}" = terminal ]; then
    "$APP" &
  else
    "$APP" >> "$LOGS/tarvel.log" 2>&1 &
  fi
  app=$!
  pids+=("$app")
  # On X the accounts wait for the main window; a Wayland window cannot be looked for from here.
  if [ -n "${DISPLAY:-}" ] && { [ -z "${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = xcb ]; } && command -v xdotool > /dev/null; then
    title=$(node -p "require('./config/shell.json').app.windows[0].title")
    until xdotool search --all --onlyvisible --pid "$app" --name "^${title//|/\\|}\$" > /dev/null 2>&1; do
      kill -0 "$app" 2>/dev/null || break
      sleep 0.2
    done
  fi
else
  [ -x "$APP" ] && echo "No display found: serving the web build instead of starting the desktop program."
fi

finish() {
  local status=$1
  if [ "$status" -ne 0 ]; then
    echo "The desktop program ended with status $status; its output is in $LOGS/tarvel.log:" >&2
    tail -n 20 "$LOGS/tarvel.log" >&2
  fi
  exit "$status"
}
if [ -n "$app" ] && ! kill -0 "$app" 2>/dev/null; then
  status=0
  wait "$app" || status=$?
  finish "$status"
fi

if ! answers "$SITE_URL/" "$web"; then
  echo "The web build could not be served at $SITE_URL/; the web server's output is in $LOGS/web.log:" >&2
  tail -n 20 "$LOGS/web.log" >&2
  exit 1
fi

[ -n "$app" ] && echo "Desktop program: $APP (its output: $LOGS/tarvel.log)"
echo "Web app: $SITE_URL/"
if [ -n "$service" ] && grep -q '^demo accounts:' "$LOGS/local-service.log"; then
  # The service's own lines: its address and data folder, then one line per demo account.
  awk '/^local service on /, 0 { if (/^(local service on |demo accounts:|  )/) print; else exit }' "$LOGS/local-service.log"
elif [ -n "$service" ]; then
  echo "Local service: $API_URL (another one already answers there, or it failed: $LOGS/local-service.log)"
  echo "Demo accounts: local-service/seed/accounts.json"
fi

if [ -n "$app" ]; then
  status=0
  wait "$app" || status=$?
  finish "$status"
fi
wait "${pids[@]}"
