# Start-up benchmark: the desktop program against Chromium on the same web app (not a test suite).
.PHONY: bench bench-startup
bench: bench-startup
bench-startup: native-build e2e/node_modules/.installed
	$(ISOLATED) bench/startup/run.sh
