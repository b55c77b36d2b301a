#!/usr/bin/env bash
# Kills an installation and restart of the updater at random moments (TRIALS, 20 by default) and
# checks after each that the old or the new program is installed, starts, and that nothing else
# is left beside it after that start. make test covers the steps one by one; this covers the
# moments between them.
set -euo pipefail
cd "$(dirname "$0")/../.."
make --no-print-directory native-build > /dev/null
TRIALS="${TRIALS:-20}" build/native/tests/updater/updater_tests \
  --gtest_also_run_disabled_tests --gtest_filter='KilledInstall.DISABLED_RandomMoments'
