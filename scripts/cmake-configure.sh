#!/usr/bin/env bash
# Configures a CMake build folder: cmake -S SOURCE -B BUILD [ARGS...], quietly.
# A build folder names the folders it was made for in all its files, and CMake refuses one that
# was copied, moved or renamed with its checkout. Such a folder is made again here from nothing:
# none of what it holds can be reused, since every compile command names the old place.
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2

cache="$build_dir/CMakeCache.txt"
if [ -f "$cache" ]; then
  made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
  made_for=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  # -ef compares the files themselves, as CMake does, so a path through a link still matches.
  if ! [ "$made_in/CMakeCache.txt" -ef "$cache" ] || ! [ "$made_for/CMakeLists.txt" -ef "$source_dir/CMakeLists.txt" ]; then
    echo "$build_dir was made in $made_in: building it afresh here."
    rm -rf "$build_dir"
  fi
fi
cmake -S "$source_dir" -B "$build_dir" "$@" > /dev/null
