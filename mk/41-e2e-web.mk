# Browser end-to-end tests: the built web app in Debian's Chromium against the local service.
# Screenshots of the pages visited go to build/screenshots. The files run E2E_JOBS at a time,
# each with a network (so the ports the build expects) of its own.
TEST_SUITES += test-e2e-web
E2E_JOBS ?= 3
# The local service's data is seeded once (kept under build/e2e-service-seed) before the files
# start, each of whose services then starts from a copy of it.
E2E_SEED := node --import tsx lib/seed-service.ts

# Each test (and hook) that names no limit of its own has E2E_WEB_TEST_LIMIT_MS; a file, whatever its
# number of tests, has the outer limit E2E_WEB_FILE_LIMIT_MS, kept under the suite's.
E2E_WEB_TEST_LIMIT_MS ?= 150000
E2E_WEB_FILE_LIMIT_MS ?= 900000

.PHONY: test-e2e-web
test-e2e-web: web-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 1200 bash -c '$(E2E_SEED) && TEST_LIMIT_MS=$(E2E_WEB_TEST_LIMIT_MS) ../scripts/run-test-files.sh $(E2E_JOBS) --import ./lib/per-test-limit.ts --test-timeout=$(E2E_WEB_FILE_LIMIT_MS) -- tests/web/*.test.ts'
