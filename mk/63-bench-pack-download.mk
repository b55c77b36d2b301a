# Whole-pack download benchmark: the desktop program's queue against curl --parallel and our tag
# command on a pack of 100 samples (not a test suite).
.PHONY: bench bench-pack-download
bench: bench-pack-download
bench-pack-download: native-build e2e/node_modules/.installed local-service/node_modules/.installed
	$(ISOLATED) bench/pack-download/run.sh
