# Browsing benchmark: the search page on a large catalogue against a plain table (not a test suite).
.PHONY: bench bench-browse
bench: bench-browse
bench-browse: web-build native-program e2e/node_modules/.installed local-service/node_modules/.installed
	$(ISOLATED) bench/browse/run.sh
