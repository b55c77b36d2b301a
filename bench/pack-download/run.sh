#!/usr/bin/env bash
# Whole-pack download benchmark: the desktop program's download queue against curl with three
# transfers in flight plus our tag command; prints medians and the ratio.
# Usage: bench/pack-download/run.sh [ROUNDS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build/bench-pack-download"
source "$ROOT/bench/lib/loopback.sh"
build_program "$ROOT/bench/pack-download" "$BUILD"
cd "$ROOT/e2e"
exec node --import tsx ../bench/pack-download/pack-download.mts "$@"
