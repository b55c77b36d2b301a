# End-to-end tests of the desktop program under a virtual display (Xvfb, openbox, trayer), each
# file on a display and with a network of its own, E2E_JOBS at a time.
TEST_SUITES += test-e2e-desktop

# As for the web files: a limit of each test's own (most name theirs), and an outer one per file.
E2E_DESKTOP_TEST_LIMIT_MS ?= 240000
E2E_DESKTOP_FILE_LIMIT_MS ?= 1200000

.PHONY: test-e2e-desktop
test-e2e-desktop: native-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 1500 bash -c '$(E2E_SEED) && TEST_LIMIT_MS=$(E2E_DESKTOP_TEST_LIMIT_MS) ../scripts/run-test-files.sh $(E2E_JOBS) --import ./lib/per-test-limit.ts --test-timeout=$(E2E_DESKTOP_FILE_LIMIT_MS) -- tests/desktop/*.test.ts'
