# End-to-end tests of the desktop program under a virtual display (Xvfb, openbox, trayer), each
# file on a display and with a network of its own, E2E_JOBS at a time.
TEST_SUITES += test-e2e-desktop

.PHONY: test-e2e-desktop
test-e2e-desktop: native-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 1500 bash -c '$(E2E_SEED) && ../scripts/run-test-files.sh $(E2E_JOBS) --test-timeout=300000 -- tests/desktop/*.test.ts'
