#!/usr/bin/env bash
# Builds Vantrell and starts it. Run as root on Debian 12 the first time, so the packages it
# needs can be installed; afterwards any user may run it.
#   bash scripts/start.sh --demo   the window with three simulated routers and example packages,
#                                  no hardware needed (as root: it makes network namespaces)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRELL_TESTS=OFF -DVANTRELL_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
if [[ ${1:-} == --demo ]]; then
    shift
    exec bash scripts/demo.sh "$build" "$@"
fi
exec "$build/src/app/vantrell" "$@"
