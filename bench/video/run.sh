#!/usr/bin/env bash
# The encoding queue (encode_videos through vantel2-invoke) on a 1080p and a
# 2160p clip, against the very same ffmpeg commands run directly one after
# another; median of three runs each. Prints the overhead ratio per clip
# (goal <= 1.05) and libx264's real-time factor per rendition.
# Run by hand: bench/video/run.sh [build-dir]   (BENCH_SECONDS=6 sets the clip length)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
invoke=$build/vantel2-invoke
[ -x "$invoke" ] || { echo "no $invoke: build first (ninja -C build vantel2-invoke)" >&2; exit 1; }
ffmpeg_bin=$(command -v ffmpeg) || { echo "ffmpeg not found" >&2; exit 1; }
seconds=${BENCH_SECONDS:-6}
cache=${VANTEL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantel2-bench}/video
mkdir -p "$cache"
cd "$cache"

declare -A ids=([1080]=0b000000-0000-4000-8000-000000001080 [2160]=0b000000-0000-4000-8000-000000002160)
declare -A sizes=([1080]=1920x1080 [2160]=3840x2160)

# Source clips, made once: camera-like H.264 at 30 fps with stereo AAC.
for clip in 1080 2160; do
  src=lib/${ids[$clip]}/original.mp4
  if [ ! -f "$src" ] || [ "$(cat "$src.seconds" 2>/dev/null)" != "$seconds" ]; then
    mkdir -p "lib/${ids[$clip]}"
    "$ffmpeg_bin" -hide_banner -nostdin -loglevel error -y \
      -f lavfi -i "testsrc2=size=${sizes[$clip]}:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
      -t "$seconds" -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 -shortest "$src"
    echo "$seconds" > "$src.seconds"
  fi
done

clean() { rm -f lib/*/video_*.mp4; }
now() { date +%s.%N; }
queue_once() {  # clip → seconds of one encode_videos call
  local t0 t1
  t0=$(now)
  "$invoke" encode_videos '{"uuids":["'"${ids[$1]}"'"],"destDir":"'"$cache/lib"'"}' > queue.out
  t1=$(now)
  grep -q '"event":"video-encoded"' queue.out || { echo "encode failed: $(grep -m1 error queue.out)" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}

# The queue's commands, recorded once through a wrapper in front of ffmpeg
# (the probe, then one encode per rendition, with their exact arguments).
rm -rf recorded && mkdir -p recorded/1080 recorded/2160
cat > recorder.sh <<EOF
#!/usr/bin/env bash
dir=\$VANTEL_BENCH_RECORD
n=\$(ls "\$dir" | wc -l)
printf '%s\\0' "\$@" > "\$dir/\$(printf %02d "\$n")"
exec "$ffmpeg_bin" "\$@"
EOF
chmod +x recorder.sh
for clip in 1080 2160; do
  clean
  VANTEL_FFMPEG=$cache/recorder.sh VANTEL_BENCH_RECORD=$cache/recorded/$clip queue_once "$clip" > /dev/null
done

# One command as the driver runs it: probe output captured, progress read.
direct_once() {  # clip → "total per-command..." in seconds
  local t0 t1 ta tb total times=() file
  t0=$(now)
  for file in recorded/$1/*; do
    mapfile -d '' args < "$file"
    ta=$(now)
    # Output read through a pipe, as the driver reads progress and errors.
    "$ffmpeg_bin" "${args[@]}" < /dev/null 2>&1 | cat > direct.out || true
    tb=$(now)
    times+=("$(echo "$tb - $ta" | bc -l)")
    # The driver renames each finished rendition to its final name.
    for a in "${args[@]}"; do
      case $a in *.tmp.mp4) mv "$a" "${a%.tmp.mp4}.mp4" ;; esac
    done
  done
  t1=$(now)
  total=$(echo "$t1 - $t0" | bc -l)
  echo "$total ${times[*]}"
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

t0=$(now); "$invoke" encode_videos '{"uuids":[],"destDir":"'"$cache/lib"'"}' > /dev/null; t1=$(now)
start=$(echo "$t1 - $t0" | bc -l)
printf 'clips of %ss, %d cores, load %s; driver start-up %.3fs\n' "$seconds" "$(nproc)" \
  "$(cut -d' ' -f1 /proc/loadavg)" "$start"

for clip in 1080 2160; do
  q=() d=() inner=()
  declare -A per=()
  cat "lib/${ids[$clip]}/original.mp4" > /dev/null  # warm the source
  for run in 1 2 3; do
    # The order alternates, so neither side always runs on a warmer machine.
    if ((run % 2 == 0)); then clean; q+=("$(queue_once "$clip")"); fi
    clean
    read -r total rest <<< "$(direct_once "$clip")"
    d+=("$total")
    i=0
    for t in $rest; do per[$i]+="$t "; i=$((i + 1)); done
    if ((run % 2 == 1)); then clean; q+=("$(queue_once "$clip")"); fi
  done
  mq=$(median "${q[@]}")
  md=$(median "${d[@]}")
  printf '%sp clip: queue %.3fs, direct %.3fs, ratio %.3f (%.3f without the driver start-up; goal <= 1.05)\n' \
    "$clip" "$mq" "$md" "$(echo "$mq / $md" | bc -l)" "$(echo "($mq - $start) / $md" | bc -l)"
  # Command 0 is the probe; the others are the renditions, ascending.
  n=0
  for file in recorded/$clip/*; do
    mapfile -d '' args < "$file"
    out=${args[-1]}
    tm=$(median ${per[$n]})
    case $out in
      *.tmp.mp4)
        h=${out##*/video_}; h=${h%%.tmp.mp4}
        printf '  %sp rendition: %.3fs, libx264 at %.2fx real time\n' "$h" "$tm" "$(echo "$seconds / $tm" | bc -l)" ;;
      *) printf '  probe: %.3fs\n' "$tm" ;;
    esac
    n=$((n + 1))
  done
  unset per
done
clean
rm -f queue.out direct.out direct.err
