# Browser end-to-end tests: the built web app in Debian's Chromium against the local service.
# Screenshots of the pages visited go to build/screenshots.
TEST_SUITES += test-e2e-web

.PHONY: test-e2e-web
test-e2e-web: web-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) timeout --kill-after=15 1200 node --import tsx --test --test-concurrency=1 --test-timeout=240000 tests/web/*.test.ts
