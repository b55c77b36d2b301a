# The desktop program's drawing of every page against Chromium's, side by side in build/screenshots.
# One desktop program and one browser visit some thirty pages at two sizes each: about 15 minutes
# on a busy machine, longer on two cores. Every wait in it has its own bound.
TEST_SUITES += test-e2e-drawing

.PHONY: test-e2e-drawing
test-e2e-drawing: native-build web-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 2700 node --import tsx --test --test-timeout=2400000 tests/drawing/*.test.ts
