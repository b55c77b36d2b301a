#!/usr/bin/env bash
# Browsing benchmark: the search page with 5,000 extra samples against a plain table and the API,
# in Chromium and (Enter) in the desktop program.
# Arguments pick parts: cold, enter, enter-desktop, pages (default all).
set -euo pipefail
cd "$(dirname "$0")/../../e2e"
exec node --import tsx ../bench/browse/browse.mts "$@"
