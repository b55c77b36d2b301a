# The test harness itself: the namespaces every serving suite runs in, and its local service.
TEST_SUITES += test-harness

.PHONY: test-harness
test-harness: e2e/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 300 node --import tsx --test --test-concurrency=1 tests/harness/*.test.ts
