# What a benchmark's command-line program is built from: the native modules named, with the ones
# every module needs (common, platform) and the build settings of the program itself.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(NATIVE ${CMAKE_CURRENT_LIST_DIR}/../../native)
set(TARVEL_CONFIG_DIR ${NATIVE}/../config)
find_package(PkgConfig REQUIRED)
foreach(module common platform ${TARVEL_BENCH_MODULES})
  add_subdirectory(${NATIVE}/src/${module} ${module})
endforeach()
