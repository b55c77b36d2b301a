# Local service: the stand-in of the service's back end. Its tests start it on a free loopback port.
TEST_SUITES += test-service

.PHONY: test-service service-typecheck
service-typecheck: local-service/node_modules/.installed
	cd local-service && npx tsc -p .

test-service: local-service/node_modules/.installed service-typecheck
	cd local-service && $(ISOLATED) npm test
