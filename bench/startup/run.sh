#!/usr/bin/env bash
# Start-up benchmark of the desktop program against Chromium; prints medians and ratios.
set -euo pipefail
cd "$(dirname "$0")/../../e2e"
exec node --import tsx ../bench/startup/startup.mts "$@"
