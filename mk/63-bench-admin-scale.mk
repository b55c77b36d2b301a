# Administration benchmark: the admin pages on a large catalogue against the API's own time (not a test suite).
.PHONY: bench bench-admin-scale
bench: bench-admin-scale
bench-admin-scale: web-build e2e/node_modules/.installed local-service/node_modules/.installed
	$(ISOLATED) bench/admin-scale/run.sh
