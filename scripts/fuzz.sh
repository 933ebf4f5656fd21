#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan, UBSan) in their own build folder and
# runs each for a bounded time. Fails on the first crash, leak or sanitizer report;
# the input that caused it is left in <build>/fuzz-artifacts/.
#   QUILLET_FUZZ_BUILD    build folder (default build-fuzz)
#   QUILLET_FUZZ_SECONDS  seconds per target (default 8)
# Each target starts from its seed corpus in tests/fuzz/seeds/<target>/ (read only);
# what it finds goes to <build>/fuzz-corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${QUILLET_FUZZ_BUILD:-build-fuzz}
SECONDS_PER_TARGET=${QUILLET_FUZZ_SECONDS:-8}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF >/dev/null
# The targets tests/fuzz/CMakeLists.txt defines, each listed there once; cmake rewrites
# the list on every configure.
list="$BUILD/fuzz/targets.txt"
if [ ! -s "$list" ]; then
  echo "fuzz: $list is missing or empty; the configure of $BUILD did not list the fuzz targets" >&2
  exit 1
fi
mapfile -t TARGETS <"$list"
ninja -C "$BUILD" -j "$(nproc)" "${TARGETS[@]}"

mkdir -p "$BUILD/fuzz-artifacts"
# One target's run; a crash, leak or timeout shows the end of its log and fails.
run_target() {
  local t=$1
  local corpus="$BUILD/fuzz-corpus/$t"
  mkdir -p "$corpus"
  # Seed inputs kept in the repository join the working corpus (which alone is written to).
  local seeds=() dict=()
  if [ -d "tests/fuzz/seeds/$t" ]; then seeds=("tests/fuzz/seeds/$t"); fi
  if [ -f "tests/fuzz/$t.dict" ]; then dict=(-dict="tests/fuzz/$t.dict"); fi
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  "$BUILD/fuzz/$t" "$corpus" "${seeds[@]}" "${dict[@]}" -max_total_time="$SECONDS_PER_TARGET" \
    -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 \
    -artifact_prefix="$BUILD/fuzz-artifacts/$t-" 2>"$BUILD/fuzz-artifacts/$t.log" || {
    tail -n 60 "$BUILD/fuzz-artifacts/$t.log" >&2
    echo "fuzz: $t failed" >&2
    return 1
  }
}

# Targets run side by side, one per core (at most four, each may take 2 GB); each keeps its time.
parallel=$(nproc)
if [ "$parallel" -gt 4 ]; then parallel=4; fi
running=0
failed=0
for t in "${TARGETS[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  if [ "$failed" -ne 0 ]; then break; fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "fuzz: all targets ran clean"
