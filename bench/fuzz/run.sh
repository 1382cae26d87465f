#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, ASan+UBSan) and runs each
# for SECONDS (default 60), then prints: target, runs, coverage, crashes.
# Findings land in build-fuzz/fuzz-out/<target>/ (crash-*, leak-*, timeout-*).
#   bench/fuzz/run.sh 60            every target
#   bench/fuzz/run.sh 30 fuzz_keys  some of them
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
root=$PWD
build=$root/build-fuzz
jobs=${FUZZ_BUILD_JOBS:-6}
all=(fuzz_args fuzz_watermark_config fuzz_s3_records fuzz_s3_xml fuzz_probe fuzz_exif fuzz_keys fuzz_host_path fuzz_host_range)
targets=("${@:-${all[@]}}")
[ $# -eq 0 ] && targets=("${all[@]}")

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTEL_FUZZ=ON -DVANTEL_BUILD_APP=OFF >/dev/null || exit 1
ninja -C "$build" -j "$jobs" "${targets[@]}" >/dev/null || { echo "build failed"; exit 1; }

python3 tests/fuzz/make_seeds.py "$build/fuzz-seeds" || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp
export VIPS_WARNING=0 G_MESSAGES_DEBUG=

rows=()
failed=0
for t in "${targets[@]}"; do
  out=$build/fuzz-out/$t
  corpus=$out/corpus
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$t" ] && seeds+=("$root/tests/fuzz/corpus/$t")
  [ -d "$build/fuzz-seeds/$t" ] && seeds+=("$build/fuzz-seeds/$t")
  dict=()
  [ -f "$root/tests/fuzz/$t.dict" ] && dict=(-dict="$root/tests/fuzz/$t.dict")
  log=$out/fuzz.log
  (cd "$out" && "$build/tests/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/" \
      "${dict[@]}" "$corpus" "${seeds[@]}") >"$log" 2>&1
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$')
  if [ -z "$runs" ]; then
    runs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
  fi
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+')
  crashes=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [ "$crashes" -gt 0 ] && failed=1
  rows+=("$(printf '%-24s %12s %10s %8s' "$t" "${runs:-?}" "${cov:-?}" "$crashes")")
done

printf '%-24s %12s %10s %8s\n' target runs coverage crashes
printf '%s\n' "${rows[@]}"
exit $failed
