#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh build
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
cd ..
if [ -d tests/fuzz ] && [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh
fi
