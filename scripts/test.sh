#!/usr/bin/env bash
# Builds Vantrell and runs every test: with AddressSanitizer and UndefinedBehaviorSanitizer in
# build/test (the default, and what CI runs), or with `plain` as a user builds it, without the
# sanitizers, in build/plain. Run as root on Debian 12: it installs what it needs and the network
# tests make their own namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-sanitize}" in
sanitize)
    build=build/test
    sanitize=ON
    ;;
plain)
    build=build/plain
    sanitize=OFF
    ;;
*)
    echo "usage: $0 [sanitize|plain]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh test

jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_SANITIZE="$sanitize" \
    -DVANTRELL_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900
