#!/usr/bin/env bash
# A 20-sample pack through the download queue with 5,000 finished entries of history against the
# same pack with none, in one run; prints the ratio of the pack times and the longest frames.
# Usage: bench/download-history/run.sh [ROUNDS]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT/e2e"
exec node --import tsx ../bench/download-history/download-history.mts "$@"
