#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 in build/fuzz and runs each for a bounded time.
#   tests/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]   (default: 60 s each; preset state midi plugin_state)
# New crash inputs land in build/fuzz/artifacts/; keep a fixed one in tests/fuzz/regressions/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/fuzz
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(preset state midi plugin_state)

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# The plug-in is a shared module linked with --no-undefined, so the sanitizer runtime is the shared one.
link="-fsanitize=address,undefined -shared-libsan"
runtime=$(clang-14 -print-file-name=libclang_rt.asan-x86_64.so)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link" \
  -DPOLYGORWICK_TESTS=OFF -DPOLYGORWICK_FUZZ=ON >/dev/null
# Tools that run during the build (the artwork generator) need the shared runtime too.
LD_LIBRARY_PATH="$(dirname "$runtime")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  cmake --build "$build" --target fuzz_seeds "${targets[@]/#/fuzz_}"

LD_PRELOAD=$runtime "$build/tests/fuzz/fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  regressions=()
  [ -d "$root/tests/fuzz/regressions/$t" ] && regressions=("$root/tests/fuzz/regressions/$t")
  seeds=$build/seeds/$t
  [ "$t" = plugin_state ] && seeds=$build/seeds/state
  echo "== fuzz_$t for ${seconds}s"
  if ! LD_PRELOAD=$runtime POLYGORWICK_BINARY_DIR=$build "$build/tests/fuzz/fuzz_$t" "$corpus" "$seeds" "${regressions[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
      -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1; then
    echo "fuzz_$t found a crash: see $build/artifacts/" >&2
    status=1
  fi
done
exit $status
