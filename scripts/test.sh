#!/usr/bin/env bash
# Builds Vantrell with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Run as root on Debian 12: it installs what it needs and the network tests make their own
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_SANITIZE=ON -DVANTRELL_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900
