#!/usr/bin/env bash
# Builds Vantrell and starts it. Run as root on Debian 12 the first time, so the packages it
# needs can be installed; afterwards any user may run it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRELL_TESTS=OFF -DVANTRELL_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
exec "$build/src/app/vantrell" "$@"
