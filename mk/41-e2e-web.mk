# Browser end-to-end tests: the built web app in Debian's Chromium against the local service.
# Screenshots of the pages visited go to build/screenshots. The files run E2E_JOBS at a time,
# each with a network (so the ports the build expects) of its own.
TEST_SUITES += test-e2e-web
E2E_JOBS ?= 3
# The local service's data is seeded once (kept under build/e2e-service-seed) before the files
# start, each of whose services then starts from a copy of it.
E2E_SEED := node --import tsx lib/seed-service.ts

.PHONY: test-e2e-web
test-e2e-web: web-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 1200 bash -c '$(E2E_SEED) && ../scripts/run-test-files.sh $(E2E_JOBS) --test-timeout=240000 -- tests/web/*.test.ts'
