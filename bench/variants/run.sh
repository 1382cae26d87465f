#!/usr/bin/env bash
# Builds the benchmark, makes the corpus once and prints throughput, ratios
# and peak memory at 1 and N workers.   bench/variants/run.sh [BUILD_DIR] [MAX_IMAGES]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
max=${2:-100000}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target variants_bench >/dev/null
corpus="$build/bench-variants/corpus"
bash bench/variants/prepare-corpus.sh "$corpus"
"$build/bench/variants/variants_bench" "$corpus" "$build/bench-variants/work" "$max"
