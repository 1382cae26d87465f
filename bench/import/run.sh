#!/usr/bin/env bash
# prepare_images on >= 100 large real JPEGs with a camera EXIF block, against
# `cp` of the same files with the same parallelism to the same disk.
# Run by hand: bench/import/run.sh [build-dir]. Goal: ratio <= 1.3.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
invoke=$build/vantel2-invoke
cache=${VANTEL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantel2-bench}/import
count=${BENCH_COUNT:-300}
jobs=$(nproc)
mkdir -p "$cache"
cd "$cache"

# Photos from Debian's wallpaper packages, extracted without installing.
if [ ! -d extract ]; then
  mkdir -p debs
  (cd debs && apt-get download mate-backgrounds plasma-workspace-wallpapers)
  for d in debs/*.deb; do dpkg -x "$d" extract; done
fi

if [ ! -f photos/.done ] || [ "$(ls photos | wc -l)" -lt "$count" ]; then
  rm -rf photos && mkdir photos
  g++ -std=c++17 -O2 -o tag_exif "$root/bench/import/tag_exif.cpp" $(pkg-config --cflags --libs exiv2) 2>/dev/null
  mapfile -t sources < <(find extract -iname '*.jpg' -size +400k -printf '%s %p\n' | sort -rn | head -40 | cut -d' ' -f2-)
  [ "${#sources[@]}" -gt 0 ] || { echo "no JPEG found in the wallpaper packages" >&2; exit 1; }
  for ((i = 0; i < count; i++)); do
    cp "${sources[i % ${#sources[@]}]}" "photos/photo_$(printf %03d "$i").jpg"
  done
  ./tag_exif photos/*.jpg
  touch photos/.done
fi

files=(photos/*.jpg)
bytes=$(du -cb "${files[@]}" | tail -1 | cut -f1)
echo "$((${#files[@]})) JPEGs, $((bytes / 1048576)) MiB, $jobs jobs"
cat "${files[@]}" > /dev/null  # warm the sources

args=$(python3 -c 'import json,sys; print(json.dumps({"filePaths": [sys.argv[2] + "/" + f for f in sys.argv[3:]], "destDir": sys.argv[1]}))' \
  "$cache/dest_import" "$cache" "${files[@]}")

now() { date +%s.%N; }
run_import() {
  rm -rf dest_import
  sync
  local t0 t1
  t0=$(now)
  "$invoke" prepare_images "$args" > import.out
  t1=$(now)
  tail -1 import.out | grep -q '"failed":\[\]' || { echo "import failed: $(tail -1 import.out | head -c 400)" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}
run_cp() {
  rm -rf dest_cp && mkdir dest_cp
  sync
  local t0 t1 per=$(((${#files[@]} + jobs - 1) / jobs))
  t0=$(now)
  printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n "$per" cp -t dest_cp
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# The driver's own start (loading libvips and its dependencies) is paid
# once by the desktop application; it is shown apart.
t0=$(now); "$invoke" prepare_images '{"filePaths":[],"destDir":"'"$cache"'/dest_empty"}' > /dev/null; t1=$(now)
start=$(echo "$t1 - $t0" | bc -l)
printf 'driver start-up %.3fs\n' "$start"

ratios=()
inner=()
for run in 1 2 3; do
  ti=$(run_import)
  tc=$(run_cp)
  r=$(echo "$ti / $tc" | bc -l)
  ri=$(echo "($ti - $start) / $tc" | bc -l)
  ratios+=("$r")
  inner+=("$ri")
  printf 'run %d: prepare_images %.3fs, cp %.3fs, ratio %.2f (%.2f without the driver start-up)\n' \
    "$run" "$ti" "$tc" "$r" "$ri"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n 2p)
median_inner=$(printf '%s\n' "${inner[@]}" | sort -g | sed -n 2p)
printf 'median ratio %.2f, %.2f without the driver start-up (goal <= 1.30)\n' "$median" "$median_inner"
rm -rf dest_import dest_cp dest_empty
