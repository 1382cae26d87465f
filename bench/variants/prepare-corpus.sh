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
second=$([ "${2:-}" = second ] && echo yes || echo no)
mkdir -p "$out"
have=$(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l)
if [ "$have" -ge "$([ "$second" = yes ] && echo 1 || echo 100)" ]; then
  echo "corpus: $have JPEGs already in $out"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$second" = yes ]; then
  packages="lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 desktop-base sway-backgrounds mypaint-data-extras"
  least=4500000 smallest_kb=0
else
  packages="mate-backgrounds plasma-workspace-wallpapers ukui-wallpapers gnome-backgrounds lomiri-wallpapers"
  least=5000000 smallest_kb=300
fi
# shellcheck disable=SC2086
(cd "$work" && apt-get download $packages >/dev/null)
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/x"; done

n=0
while IFS= read -r -d '' f; do
  w=$(vipsheader -f width "$f" 2>/dev/null || echo 0)
  h=$(vipsheader -f height "$f" 2>/dev/null || echo 0)
  [ $((w * h)) -ge "$least" ] || continue
  n=$((n + 1))
  base=$(printf '%03d' "$n")
  if [ "$second" = yes ]; then
    case "${f,,}" in *.jpg|*.jpeg) cp "$f" "$out/$base.jpg" ;; *) n=$((n - 1)) ;; esac
    continue
  fi
  case "${f,,}" in
    *.jpg|*.jpeg) cp "$f" "$out/${base}a.jpg" ;;
    *) vips copy "$f" "$out/${base}a.jpg[Q=92]" ;;
  esac
  vips flip "$out/${base}a.jpg" "$out/${base}b.jpg[Q=92]" horizontal
  cw=$((w * 9 / 10)); ch=$((h * 9 / 10))
  vips crop "$out/${base}a.jpg" "$out/${base}c.jpg[Q=92]" $(((w - cw) / 2)) $(((h - ch) / 2)) "$cw" "$ch"
done < <(find "$work/x" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.webp' \) \
           -size "+${smallest_kb}k" -print0 | sort -z)
echo "corpus: $(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l) JPEGs from $n pictures in $out"
