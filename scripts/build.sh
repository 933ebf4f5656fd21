#!/usr/bin/env bash
# Configures and builds the tree into the given folder (default: build) with every core.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  # Optimised without full debug information: it builds about a third faster, and the
  # crash report's backtrace only needs the symbol table.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" "$@"
fi
cmake --build "$dir" --parallel "$(nproc)"
