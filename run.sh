#!/usr/bin/env bash
# Installs what is missing, builds Quillet and starts it with the given arguments
# (files are added with --convert-files FILE...).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh build
exec ./build/quillet "$@"
