#!/usr/bin/env bash
# Where the time of generate_variants goes, by library: perf samples the
# CPU of the benchmark's pipeline (one worker per core) and adds them up by
# the library they fall in:
#   libjpeg    libjpeg-turbo's row interface: the decodes fed band by band
#              to the resizers, and the encoders their lines go to
#   TurboJPEG  whole decodes and encodes (oriented sources, a decode the
#              row decoder refused; before the streamed path, every one)
#   resize     the fast resizer's loops (Highway)
#   libvips    the exact resize and its pipeline
#   copies     memcpy/memset of libc
#   kernel     page faults of fresh buffers, file reads and writes
# and prints the floor's CPU (the two decodes alone) against ours.
#   bench/variants/profile.sh [BUILD_DIR] [BENCH_BINARY] [CORPUS_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bin=${2:-$build/bench/variants/variants_bench}
command -v perf >/dev/null || { echo "perf is not installed (package linux-perf)"; exit 2; }
corpus=${3:-$build/bench-variants/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
workers=$(nproc)

# perf report's shares by library (and for libc and our binary by symbol).
shares() {  # shares PERF_DATA
  perf report -i "$1" --sort dso,sym --stdio 2>/dev/null | awk '
    /^#/ || NF < 3 { next }
    { pct = $1; sub("%", "", pct); dso = $2; sym = $0; sub(/.*\] /, "", sym)
      if (dso ~ /^libjpeg\.so/) k = "libjpeg"
      else if (dso ~ /libturbojpeg/) k = "turbojpeg"
      else if (sym ~ /imaging::simd|FastResizer|fast_resize/) k = "resize"
      else if (dso ~ /libvips/) k = "libvips"
      else if (dso ~ /kernel/) k = "kernel"
      else if (dso ~ /^libc/ && sym ~ /mem(set|move|cpy)/) k = "copies"
      else k = "other"
      s[k] += pct }
    END { for (k in s) printf "%s %.1f\n", k, s[k] }'
}

perf record -q -e cpu-clock -F 1999 -o "$work/ours.data" "$bin" --child ours "$workers" "$corpus" "$work" 100000 >/dev/null
shares "$work/ours.data" | sort -k2 -n -r | awk '{ printf "%s %s %%  ", $1, $2 } END { print "" }'
# The floor comes from this build's benchmark (TurboJPEG's decodes, which
# the fast path did not change), so an older binary can be profiled too.
cpu() { /usr/bin/time -f "%U %S" "$1" --child "$2" "$workers" "$corpus" "$work" 100000 2>&1 >/dev/null | tail -1 |
        awk '{ print $1 + $2 }'; }
ours=$(cpu "$bin" ours)
floor=$(cpu "$build/bench/variants/variants_bench" floor)
echo "CPU: ours $ours s, floor (the two decodes alone) $floor s, ours/floor $(python3 -c "print(round($ours / $floor, 2))")"
