#!/usr/bin/env bash
# Memory of large decodes, by hand. Makes (once, with vips) a 31,000 x 32,000
# PNG: 992 megapixels, under the one-gigapixel limit, 2.9 MB on disk. Writes
# its variants with generate_variants for one item, then for three items at
# once, and prints the peak resident memory of each run against the goals
# (under 1 GB for one, under 2 GB for three, every variant written) and
# against the reference: `vips copy` of the same PNG to a JPEG, libvips'
# own streaming conversion. Then two wide PNGs under the limit, 10,000,000 x
# 99 and 1,000,000 x 990: under 1 GB each, thumb, preview and web written,
# and no full-size JPEG copy (wider than a JPEG can be), the item failing
# with that text; the same for 1,000,000 x 990 as an interlaced PNG and as
# TIFF strips and tiles; and a GIF too large to decode whole refused at once.
#   bench/memory/run.sh [build-dir]
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
invoke=$build/vantel2-invoke
[ -x "$invoke" ] || { echo "no $invoke (build first)"; exit 2; }
command -v vips >/dev/null || { echo "vips is not on PATH (Debian package libvips-tools)"; exit 2; }

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vantel2-bench/memory
bomb=$cache/bomb-31000x32000.png
mkdir -p "$cache"
if [ ! -f "$bomb" ]; then
  echo "making $bomb"
  vips black "$bomb.tmp.png" 31000 32000 --bands 3 && mv "$bomb.tmp.png" "$bomb" || exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command; prints "<peak KiB> <seconds>" (the largest child's peak).
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, round(time.monotonic() - t, 1), rc)
PY
}

status=0
ids=(5f0c2a1e-0000-4000-8000-000000000001 5f0c2a1e-0000-4000-8000-000000000002 5f0c2a1e-0000-4000-8000-000000000003)

# Every variant present with the size it must have.
variants_ok() {
  local folder=$1 want=${2:-"original_jpg.jpg:31000x32000 preview.jpg:1984x2048 thumb.jpg:290x300 web.jpg:1550x1600"}
  for pair in $want; do
    local f=${pair%%:*} size=${pair#*:}
    [ "$(vipsheader -f width "$folder/$f" 2>/dev/null)x$(vipsheader -f height "$folder/$f" 2>/dev/null)" = "$size" ] || return 1
  done
}

run_items() {  # run_items N GOAL_MB LABEL
  local n=$1 goal=$2 label=$3 lib=$work/lib$1 list=""
  for ((i = 0; i < n; i++)); do
    mkdir -p "$lib/${ids[$i]}"
    cp "$bomb" "$lib/${ids[$i]}/original.png"
    list+="\"${ids[$i]}\","
  done
  read -r kib secs rc < <(measure "$invoke" generate_variants "{\"uuids\":[${list%,}],\"destDir\":\"$lib\"}")
  local all=yes
  for ((i = 0; i < n; i++)); do variants_ok "$lib/${ids[$i]}" || all=no; done
  local mb=$((kib / 1024))
  printf '%-12s peak %5d MB  %6.1f s  goal < %d MB  ratio %.2f  variants written: %s\n' \
    "$label" "$mb" "$secs" "$goal" "$(python3 -c "print($mb / $goal)")" "$all"
  [ "$rc" = 0 ] && [ "$all" = yes ] && [ "$mb" -lt "$goal" ] || status=1
  rm -rf "$lib"
  last_mb=$mb
}

echo "source: $bomb (31000x32000, $(du -h "$bomb" | cut -f1) on disk)"
run_items 1 1024 "one item"
one=$last_mb
run_items 3 2048 "three items"
read -r kib secs rc < <(measure vips copy "$bomb" "$work/ref.jpg[Q=92]")
ref=$((kib / 1024))
printf '%-12s peak %5d MB  %6.1f s  (vips copy to a JPEG at Q92)\n' "reference" "$ref" "$secs"
printf 'ratio one item / reference %.2f\n' "$(python3 -c "print($one / max($ref, 1))")"

# run_wide W H WANT [FILE [OPTIONS]]: one item whose source is a black W x H
# image saved by vips as FILE (original.png unless said) with the saver's
# OPTIONS ("interlace", "tile,compression=deflate").
run_wide() {
  local w=$1 h=$2 want=$3 file=${4:-original.png} opts=${5:-} lib=$work/wide id=${ids[0]}
  local ext=${file##*.} tag=${opts//[^a-z0-9]/}
  local src=$cache/wide-$1x$2${tag:+-$tag}.$ext
  if [ ! -f "$src" ]; then
    echo "making $src"
    vips black "$src.tmp.$ext${opts:+[$opts]}" "$w" "$h" --bands 3 && mv "$src.tmp.$ext" "$src" || exit 2
  fi
  mkdir -p "$lib/$id"
  cp "$src" "$lib/$id/$file"
  read -r kib secs rc < <(measure "$invoke" generate_variants "{\"uuids\":[\"$id\"],\"destDir\":\"$lib\"}")
  local ok=yes
  variants_ok "$lib/$id" "$want" || ok=no
  [ -e "$lib/$id/original_jpg.jpg" ] || [ -e "$lib/$id/original_jpg.tmp" ] && ok=no
  local mb=$((kib / 1024))
  printf '%-34s peak %5d MB  %6.1f s  goal < 1024 MB  ratio %.2f  scaled variants written, no JPEG copy: %s\n' \
    "${w}x${h} $ext${opts:+ [$opts]}" "$mb" "$secs" "$(python3 -c "print($mb / 1024)")" "$ok"
  [ "$rc" = 0 ] && [ "$ok" = yes ] && [ "$mb" -lt 1024 ] || status=1
  rm -rf "$lib"
}
run_wide 10000000 99 "preview.jpg:2048x1 thumb.jpg:300x1 web.jpg:1600x1"
run_wide 1000000 990 "preview.jpg:2048x2 thumb.jpg:300x1 web.jpg:1600x1"
# Passes of an interlaced PNG, TIFF strips and tiles (libvips refuses a TIFF
# 10,000,000 pixels wide at its header).
run_wide 1000000 990 "preview.jpg:2048x2 thumb.jpg:300x1 web.jpg:1600x1" original.png interlace
run_wide 1000000 990 "preview.jpg:2048x2 thumb.jpg:300x1 web.jpg:1600x1" original.tif compression=deflate
run_wide 1000000 990 "preview.jpg:2048x2 thumb.jpg:300x1 web.jpg:1600x1" original.tif tile,compression=deflate

# A GIF libvips would decode whole (4 bytes a pixel, 3.6 GB here) fails at
# once, nothing written: a few MB, well under a second.
gif=$cache/whole-30000x30000.gif
[ -f "$gif" ] || python3 "$root/bench/memory/make_gif.py" "$gif" 30000 30000 || exit 2
lib=$work/gif
mkdir -p "$lib/${ids[0]}"
cp "$gif" "$lib/${ids[0]}/original.gif"
read -r kib secs rc < <(measure "$invoke" generate_variants "{\"uuids\":[\"${ids[0]}\"],\"destDir\":\"$lib\"}")
refused=yes
[ -e "$lib/${ids[0]}/thumb.jpg" ] && refused=no
mb=$((kib / 1024))
printf '%-34s peak %5d MB  %6.1f s  goal < 1024 MB  ratio %.2f  refused at once, nothing written: %s\n' \
  "30000x30000 gif" "$mb" "$secs" "$(python3 -c "print($mb / 1024)")" "$refused"
[ "$rc" = 0 ] && [ "$refused" = yes ] && [ "$mb" -lt 1024 ] || status=1
exit $status
