#!/usr/bin/env bash
# Idle benchmark of the desktop program against Chromium; prints processor use and ratios.
# Arguments: rounds (3) and seconds per round (10).
set -euo pipefail
cd "$(dirname "$0")/../../e2e"
exec node --import tsx ../bench/idle/idle.mts "$@"
