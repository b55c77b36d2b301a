#!/usr/bin/env bash
# Lighthouse benchmark: performance scores of the home and search pages, desktop and mobile presets,
# in Debian's Chromium against the local service. An argument sets the runs per page (default 3).
# BENCH_LIGHTHOUSE_REPORTS=folder keeps every run's report there; BENCH_LIGHTHOUSE_ONLY=mobile-search runs one.
set -euo pipefail
cd "$(dirname "$0")/../../e2e"
exec node --import tsx ../bench/lighthouse/lighthouse.mts "$@"
