# End-to-end tests of the desktop program under a virtual display (Xvfb, openbox, trayer).
TEST_SUITES += test-e2e-desktop

.PHONY: test-e2e-desktop
test-e2e-desktop: native-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 1500 node --import tsx --test --test-concurrency=1 --test-timeout=300000 tests/desktop/*.test.ts
