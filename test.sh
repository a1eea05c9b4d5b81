#!/usr/bin/env bash
# Every test: set up, then build and run the whole suite under ASan+UBSan with clang, the threaded tests
# under ThreadSanitizer (clang), a bounded libFuzzer run of each parser (clang), and last the release build
# with g++, whose ctest summary closes the output. Between them both compilers build everything with warnings
# as errors. FUZZ_SECONDS sets the time per fuzz target (default 60; 0 skips fuzzing).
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
fuzz_seconds="${FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
  echo "=== fuzz (${fuzz_seconds}s per target) ==="
  mkdir -p build
  if ! bash tests/fuzz/run.sh "$fuzz_seconds" >build/fuzz.log 2>&1; then
    tail -n 60 build/fuzz.log
    echo "fuzzing failed; the whole log is build/fuzz.log" >&2
    exit 1
  fi
  grep -E '^(== |Done )' build/fuzz.log || true
fi
build release
ctest --preset release -j "$jobs"
