# Native program: CMake build under build/native, unit tests through CTest.
# native-program builds the desktop program and what it is made from (the generator of its
# context among them), which is all `make run` needs; native-build builds every target, the test
# programs too, for the test suites.
NATIVE_BUILD := $(BUILD)/native
BUILD_TARGETS += native-build
TEST_SUITES += test-native

.PHONY: native-configure native-program native-build test-native
native-configure: $(if $(wildcard web/src/main.ts),web-build-desktop)
	scripts/cmake-configure.sh native $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

native-program: native-configure
	cmake --build $(NATIVE_BUILD) -j $(JOBS) --target tarvel

native-build: native-configure
	cmake --build $(NATIVE_BUILD) -j $(JOBS)

test-native: native-build
	cd $(NATIVE_BUILD) && $(ISOLATED) ctest --output-on-failure -j $(JOBS) --timeout 300
