# `make run` itself: what its first build builds, and a built checkout copied elsewhere that builds
# and runs there under a virtual display. The copy builds the desktop program again from nothing.
TEST_SUITES += test-run

.PHONY: test-run
test-run: native-program web-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 2400 node --import tsx --test --test-concurrency=1 --test-timeout=2000000 tests/run/*.test.ts
