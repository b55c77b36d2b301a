# Two commands for people: `make run` and `make test`. Everything else is a building block.
SHELL := /bin/bash
.DEFAULT_GOAL := run
ROOT := $(CURDIR)
BUILD := $(ROOT)/build
JOBS ?= $(shell nproc)

# The web engine runs as root in CI and has no GPU here.
export QTWEBENGINE_DISABLE_SANDBOX := 1
export QTWEBENGINE_CHROMIUM_FLAGS := --disable-gpu

# Suites and benchmarks that serve run through this: a loopback and process namespace of their own,
# so no other server on the machine takes their ports and nothing they start outlives them.
ISOLATED := $(ROOT)/scripts/isolated.sh

# Each fragment in mk/ adds its build targets and appends its test targets to TEST_SUITES.
TEST_SUITES :=
include $(sort $(wildcard mk/*.mk))

.PHONY: run test deps system-deps node-deps build clean

deps: system-deps node-deps

system-deps:
	@scripts/install-deps.sh

NODE_PROJECTS := web local-service e2e
# What `make run` runs: the web build and its server, and the local service; not the test harness.
RUN_NODE_PROJECTS := web local-service
node-deps: $(foreach p,$(NODE_PROJECTS),$(p)/node_modules/.installed)

%/node_modules/.installed: %/package-lock.json %/package.json
	cd $* && npm ci --no-audit --no-fund --loglevel=error
	@touch $@

build: deps $(BUILD_TARGETS)

# The program and the web build its links point at; the test programs are left to `make test`.
run: system-deps $(foreach p,$(RUN_NODE_PROJECTS),$(p)/node_modules/.installed) web-build native-program
	@scripts/run.sh

test: build
	@scripts/run-suites.sh $(TEST_SUITES)

clean:
	rm -rf $(BUILD) web/dist web/dist-desktop
