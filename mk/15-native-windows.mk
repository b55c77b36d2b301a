# Windows cross build of the native parts that have no Qt: the platform layer and the download
# commands without libcurl. It proves that the Windows code compiles; nothing runs here.
NATIVE_WINDOWS_BUILD := $(BUILD)/native-windows
TEST_SUITES += test-native-windows-build

.PHONY: test-native-windows-build
test-native-windows-build:
	scripts/cmake-configure.sh native $(NATIVE_WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/native/cmake/mingw-w64.cmake \
	  -DTARVEL_WITH_SHELL=OFF -DTARVEL_WITH_TESTS=OFF
	cmake --build $(NATIVE_WINDOWS_BUILD) -j $(JOBS) --target tarvel_platform tarvel_download_manager platform_link_check
