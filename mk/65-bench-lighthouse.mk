# Lighthouse benchmark: performance scores of the home and search pages, desktop and mobile
# presets, in Debian's Chromium (not a test suite).
.PHONY: bench bench-lighthouse
bench: bench-lighthouse
bench-lighthouse: web-build e2e/node_modules/.installed local-service/node_modules/.installed bench/lighthouse/node_modules/.installed
	bench/lighthouse/run.sh
