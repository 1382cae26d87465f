#!/usr/bin/env bash
# Builds the benchmark corpus: large real photos and renders (>= 5 megapixels)
# from Debian's wallpaper packages, downloaded (not installed) and unpacked
# with dpkg -x. Each picture gives three JPEGs: as shipped (re-encoded at
# quality 92 when it is not a JPEG), mirrored, and a 90 % centre crop, so the
# corpus holds well over 100 distinct large JPEGs.
#   prepare-corpus.sh OUT_DIR [second]
# "second": a check corpus from other packages (photographers' wallpapers
# of Ubuntu Touch and Debian's own), every JPEG of at least 4.5 megapixels
# as shipped, nothing re-encoded.
set -euo pipefail
out=${1:?usage: prepare-corpus.sh OUT_DIR [second]}
mkdir -p "$out"
if [ "${2:-}" = second ]; then
  if [ "$(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l)" -gt 0 ]; then
    echo "corpus: $(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l) JPEGs already in $out"
    exit 0
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 desktop-base sway-backgrounds \
    mypaint-data-extras >/dev/null)
  for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/x"; done
  n=0
  while IFS= read -r -d '' f; do
    w=$(vipsheader -f width "$f" 2>/dev/null || echo 0)
    h=$(vipsheader -f height "$f" 2>/dev/null || echo 0)
    [ $((w * h)) -ge 4500000 ] || continue
    n=$((n + 1))
    cp "$f" "$out/$(printf '%03d' "$n").jpg"
  done < <(find "$work/x" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)
  echo "corpus: $n JPEGs in $out"
  exit 0
fi
if [ "$(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l)" -ge 100 ]; then
  echo "corpus: $(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l) JPEGs already in $out"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download mate-backgrounds plasma-workspace-wallpapers ukui-wallpapers gnome-backgrounds \
  lomiri-wallpapers >/dev/null)
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/x"; done

n=0
while IFS= read -r -d '' f; do
  w=$(vipsheader -f width "$f" 2>/dev/null || echo 0)
  h=$(vipsheader -f height "$f" 2>/dev/null || echo 0)
  [ $((w * h)) -ge 5000000 ] || continue
  n=$((n + 1))
  base=$(printf '%03d' "$n")
  case "${f,,}" in
    *.jpg|*.jpeg) cp "$f" "$out/${base}a.jpg" ;;
    *) vips copy "$f" "$out/${base}a.jpg[Q=92]" ;;
  esac
  vips flip "$out/${base}a.jpg" "$out/${base}b.jpg[Q=92]" horizontal
  cw=$((w * 9 / 10)); ch=$((h * 9 / 10))
  vips crop "$out/${base}a.jpg" "$out/${base}c.jpg[Q=92]" $(((w - cw) / 2)) $(((h - ch) / 2)) "$cw" "$ch"
done < <(find "$work/x" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.webp' \) \
           -size +300k -print0 | sort -z)
echo "corpus: $(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l) JPEGs from $n pictures in $out"
