# Idle benchmark: processor use of the desktop program against Chromium on the same pages (not a test suite).
.PHONY: bench bench-idle
bench: bench-idle
bench-idle: native-build web-build-desktop e2e/node_modules/.installed local-service/node_modules/.installed
	$(ISOLATED) bench/idle/run.sh
