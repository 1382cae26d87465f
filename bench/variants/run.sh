#!/usr/bin/env bash
# Builds the benchmark, makes the corpus once and prints throughput, CPU,
# peak memory and the ratios, medians of alternated runs at one worker per
# core, then the pixels against libvips' exact resize.
#   bench/variants/run.sh [BUILD_DIR] [MAX_IMAGES] [RUNS] [second]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
max=${2:-100000}
runs=${3:-5}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target variants_bench >/dev/null
corpus="$build/bench-variants/corpus${4:+-$4}"
bash bench/variants/prepare-corpus.sh "$corpus" ${4:-}
"$build/bench/variants/variants_bench" "$corpus" "$build/bench-variants/work" "$max" "$runs"
