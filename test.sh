#!/usr/bin/env bash
# Every test: set up, then build and run the whole suite under ASan+UBSan with clang, the threaded tests
# under ThreadSanitizer (clang), and last the release build with g++, whose ctest summary closes the output.
# Between them both compilers build everything with warnings as errors.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/setup.sh
jobs="$(nproc)"

build() {
  local preset="$1"; shift
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

build asan
ctest --preset asan -j "$jobs"
build tsan --target thread_tests
ctest --preset tsan -j "$jobs" -L threads --no-tests=ignore
build release
ctest --preset release -j "$jobs"
