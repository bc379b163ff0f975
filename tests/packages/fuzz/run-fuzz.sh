#!/usr/bin/env bash
# Builds the package reader's fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for
# a bounded time over a seed corpus made by the package file writer. Exits 77 (skipped) when
# clang is missing, except under CI=true, where that is a failure.
# Usage: run-fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail

source_dir=$1
work_dir=$2
seconds=${3:-20}

clang=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$clang" ]]; then
    echo "clang++ is not installed (Debian packages clang, libclang-rt-14-dev)" >&2
    [[ "${CI:-}" == "true" ]] && exit 1
    exit 77
fi

rm -rf "$work_dir"
mkdir -p "$work_dir/seeds" "$work_dir/corpus"
fuzz_dir="$source_dir/tests/packages/fuzz"
flags=(-std=c++20 -g -O1 -I "$source_dir/src" -I "$source_dir/tests")

"$clang" "${flags[@]}" -o "$work_dir/seed-writer" "$fuzz_dir/SeedWriter.cpp" \
    "$source_dir/tests/support/PackageFileWriter.cpp"
"$work_dir/seed-writer" "$work_dir/seeds"

"$clang" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -o "$work_dir/package-reader-fuzz" "$fuzz_dir/PackageReaderFuzz.cpp" \
    "$source_dir"/src/packages/{Architecture,LoadPackage,Package,PackageReader,Version}.cpp \
    "$source_dir"/src/runtime/{Format,Log,LogHistory}.cpp

cd "$work_dir"
# Leaks fail the run too; -timeout catches a hang on one input.
ASAN_OPTIONS=detect_leaks=1 "$work_dir/package-reader-fuzz" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    "$work_dir/corpus" "$work_dir/seeds"
