#!/usr/bin/env bash
# Administration benchmark: the admin pages on a catalogue of 20,000 samples against the API's own
# time for the same requests; prints medians and ratios. Takes the service's and the web app's
# ports from config/settings.json, so run it where they are free (e.g. in a network namespace).
set -euo pipefail
cd "$(dirname "$0")/../../e2e"
exec node --import tsx ../bench/admin-scale/admin-scale.mts "$@"
