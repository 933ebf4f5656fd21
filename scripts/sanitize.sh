#!/usr/bin/env bash
# Builds the whole tree with the address and undefined-behaviour sanitizers in its own
# build folder and runs every test there. Any sanitizer report fails the test that
# caused it. Not part of ./test.sh (it takes several times as long); run it before
# landing changes to code that parses outside input or handles memory by hand.
#   QUILLET_SANITIZE_BUILD  build folder (default build-sanitize)
#   QUILLET_SANITIZE_JOBS   tests run at once (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

BUILD=${QUILLET_SANITIZE_BUILD:-build-sanitize}
JOBS=${QUILLET_SANITIZE_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_SANITIZE=ON -DQUILLET_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    "${launcher[@]}"
fi
cmake --build "$BUILD" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
# Leaks are reported except inside the system libraries named in the suppressions.
# sanitize-asan.supp holds the one report of another kind that is not ours: the tests on a
# real X server (window_placement_test and its scale-2 runs) start Qt's xcb plugin, whose
# libxkbcommon-x11 copies the atom names of an X reply with strndup. Those names are not
# 0-terminated, which strndup allows, but strict_string_checks makes ASan's strndup check
# read on to a 0 byte, past the reply: a heap-buffer-overflow at start-up. The suppression
# holds only for an interceptor called with that library on the stack, which the tests
# load only with a real X connection; every other caller keeps the strict checks.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
ASAN_OPTIONS+=":suppressions=$PWD/scripts/sanitize-asan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$BUILD" --output-on-failure --parallel "$JOBS" --timeout 1800
echo "sanitize: every test ran clean under ASan and UBSan"
