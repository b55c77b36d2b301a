# The API contract: structural checks of api/openapi.yaml (references, ids, error bodies, schemas compile).
TEST_SUITES += test-api

.PHONY: test-api
test-api: local-service/node_modules/.installed
	node api/check.mjs
