# Web app: the web site build (web/dist) and the build the native program embeds (web/dist-desktop).
# Stamps under build/web make both skip their work when no source has changed.
WEB_STAMPS := $(BUILD)/web
WEB_CONFIG := web/index.html web/vite.config.ts web/tsconfig.json web/tsconfig.app.json web/tsconfig.node.json \
  web/package.json config/settings.json $(filter-out %.test.ts,$(wildcard web/plugins/*.ts))
WEB_ALL_SOURCES := $(shell find web/src web/public -type f ! -name schema.d.ts 2>/dev/null)
WEB_APP_SOURCES := $(filter-out %.test.ts,$(WEB_ALL_SOURCES)) $(WEB_CONFIG) web/src/api/schema.d.ts
BUILD_TARGETS += web-build web-build-desktop
TEST_SUITES += test-web

.PHONY: web-build web-build-desktop test-web
web-build: $(WEB_STAMPS)/dist.stamp
web-build-desktop: $(WEB_STAMPS)/dist-desktop.stamp

# The client's path types, generated from the API contract.
web/src/api/schema.d.ts: api/openapi.yaml web/node_modules/.installed
	cd web && npm run --silent gen:api

$(WEB_STAMPS)/typecheck.stamp: $(WEB_ALL_SOURCES) $(WEB_CONFIG) web/src/api/schema.d.ts
	cd web && npx vue-tsc --noEmit -p tsconfig.app.json && npx vue-tsc --noEmit -p tsconfig.node.json
	@mkdir -p $(@D) && touch $@

# A change to a test alone type-checks again but builds nothing.
$(WEB_STAMPS)/dist.stamp: $(WEB_APP_SOURCES) | $(WEB_STAMPS)/typecheck.stamp
	cd web && npx vite build --logLevel warn
	@touch $@

$(WEB_STAMPS)/dist-desktop.stamp: $(WEB_APP_SOURCES) | $(WEB_STAMPS)/typecheck.stamp
	cd web && npx vite build --mode desktop --logLevel warn
	@touch $@

test-web: $(WEB_STAMPS)/typecheck.stamp
	cd web && $(ISOLATED) npx vitest run
