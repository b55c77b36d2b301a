# Download queue with a long history: a 20-sample pack with 5,000 finished entries kept against
# the same pack with none (not a test suite).
.PHONY: bench bench-download-history
bench: bench-download-history
bench-download-history: native-build web-build-desktop e2e/node_modules/.installed local-service/node_modules/.installed
	bench/download-history/run.sh
