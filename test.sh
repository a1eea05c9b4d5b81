#!/usr/bin/env bash
# Every test: set up, build and run the suite with clang and under ASan+UBSan, the threaded tests under
# ThreadSanitizer, and last the release build, whose ctest summary closes the output.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/setup.sh
jobs="$(nproc)"

suite() {
  local preset="$1"; shift
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

suite clang
ctest --preset clang -j "$jobs"
suite asan
ctest --preset asan -j "$jobs"
suite tsan --target thread_tests
ctest --preset tsan -j "$jobs" -L threads --no-tests=ignore
suite release
ctest --preset release -j "$jobs"
