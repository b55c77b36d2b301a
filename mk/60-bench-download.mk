# Download benchmark: download_file against curl on a loopback server (not a test suite).
.PHONY: bench bench-download
bench: bench-download
bench-download:
	bench/download/run.sh
