# Native program: CMake build under build/native, unit tests through CTest.
NATIVE_BUILD := $(BUILD)/native
BUILD_TARGETS += native-build
TEST_SUITES += test-native

.PHONY: native-build test-native
native-build: $(if $(wildcard web/src/main.ts),web-build-desktop)
	cmake -S native -B $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	cmake --build $(NATIVE_BUILD) -j $(JOBS)

test-native: native-build
	cd $(NATIVE_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
