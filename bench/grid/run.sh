#!/usr/bin/env bash
# The photo grid with 1,000 and 5,000 items (real thumbnails of Debian's
# wallpaper photos reused under many ids, served by the stand-in's signed
# addresses from s3rver) in Debian's chromium at 1600 × 1000, as ratios to a
# static page of the same boxes and images; then, with the executable built,
# the same in the desktop window with local thumbnails (figures only).
# Then the loupe on the largest session: opening it, 200 steps (key to the
# new preview loaded, median and 95th percentile) and the thumbnails fetched,
# against a static page swapping the same previews over a strip of the same
# thumbnails. Then the same 200 steps with the inspector following (each
# step until the loupe's and the inspector's previews have loaded), as a
# ratio to the loupe alone (the interface built with an empty column of the
# inspector's width in its place, bench/grid/build-no-inspector.mjs).
# Run by hand after `make build`: bench/grid/run.sh [build-dir].
# Goals: open ≤ 2 × the static page (≤ 1.5 s at 5,000); density to the next
# frame ≤ 150 ms; scrolling p95 frame ≤ 1.5 × the static page; click,
# Shift-click across the list, Ctrl+A, name sort ≤ 100 ms each; the loupe's
# opening and steps ≤ 1.5 × the static page, thumbnails only near the view;
# the inspector following ≤ 1.3 × the loupe alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cache=${VANTEL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantel2-bench}/grid
mkdir -p "$cache"
for need in "$root/frontend/dist/index.html" "$root/webservice/dist/main.js"; do
  [ -f "$need" ] || { echo "missing $need: run make build" >&2; exit 1; }
done

# Photos from Debian's wallpaper packages (the import benchmark's, when it
# already fetched them).
src=$cache/extract
[ -d "$cache/../import/extract" ] && src=$cache/../import/extract
if [ ! -d "$src" ]; then
  mkdir -p "$cache/debs"
  (cd "$cache/debs" && apt-get download mate-backgrounds plasma-workspace-wallpapers)
  for d in "$cache"/debs/*.deb; do dpkg -x "$d" "$src"; done
fi
# One JPEG per photo (the first 40), fitting SIZE as the variants make them,
# named after the original's size (WxH_NN.jpg): the thumbnails (fit 300) and,
# under the same names, the previews of the loupe (fit 2048).
fit_all() {
  local size=$1 out=$2 quality=$3 i=0 f w h
  [ -f "$out/.done" ] && return
  rm -rf "$out" && mkdir -p "$out"
  while IFS= read -r f; do
    w=$(vipsheader -f width "$f") h=$(vipsheader -f height "$f")
    vipsthumbnail "$f" --size "${size}x${size}" -o "$out/${w}x${h}_$(printf %02d $i).jpg[Q=$quality,strip]"
    i=$((i + 1))
  done < <(find "$src" -iname '*.jpg' -size +100k | sort | head -40)
  [ "$i" -gt 0 ] || { echo "no JPEG found in the wallpaper packages" >&2; exit 1; }
  touch "$out/.done"
}
thumbs=$cache/thumbs
previews=$cache/previews
fit_all 300 "$thumbs" 78
fit_all 2048 "$previews" 85

cd "$root/frontend"
NODE_EXTRA_CA_CERTS=$root/webservice/certs/ca.pem node "$root/bench/grid/grid-bench.mjs" "$thumbs" "$cache" "$build" "$previews"
