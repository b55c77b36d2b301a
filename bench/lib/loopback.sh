# Shared by the shell benchmarks: builds a benchmark's own program, makes a work folder that goes
# away at exit, and serves a folder over loopback HTTP.
# Usage: source it, then `build_program SOURCE_DIR BUILD_DIR`, `make_work`, `serve_folder DIR`
# (sets PORT; waits until FILE answers when given as second argument).

build_program() {
  "$(dirname "${BASH_SOURCE[0]}")/../../scripts/cmake-configure.sh" "$1" "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$2" > /dev/null
}

SERVER_PID=""
make_work() {
  WORK="$(mktemp -d)"
  trap 'cleanup_work' EXIT
}
cleanup_work() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}

serve_folder() {
  PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  /usr/bin/python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$1" > /dev/null 2>&1 &
  SERVER_PID=$!
  if [ -n "${2:-}" ]; then
    for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$PORT/$2" && break; sleep 0.1; done
  fi
}
