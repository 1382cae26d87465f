#!/usr/bin/env bash
# Builds a benchmark corpus from Debian's wallpaper packages, downloaded (not
# installed) and unpacked with dpkg -x.
#   prepare-corpus.sh OUT_DIR [check]
# main (default): every picture of at least 5 megapixels, photos and
#   renders, gives three JPEGs: as shipped (re-encoded at quality 92 when it
#   is not a JPEG), mirrored, and a 90 % centre crop: 132 JPEGs.
# check: a check corpus from packages the main one does not use: the
#   photographs of at least 4.5 megapixels (drawings and renders left out,
#   by name) of Ubuntu Touch's wallpapers and LXQt's, each as shipped
#   (progressive where shipped so; re-encoded at quality 92 when not a
#   JPEG), mirrored (quality 92, no chroma subsampling, as libvips writes
#   it), a 95 % centre crop (quality 92, 4:2:0) and turned 180° (quality 90,
#   4:2:0, as most cameras write): 68 JPEGs of 4.5 to 20.4 megapixels, 9
#   of them progressive.
set -euo pipefail
out=${1:?usage: prepare-corpus.sh OUT_DIR [check]}
kind=${2:-main}
case "$kind" in main|check) ;; *) echo "unknown corpus: $kind (main or check)"; exit 2 ;; esac
mkdir -p "$out"
have=$(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l)
if [ "$have" -ge "$([ "$kind" = check ] && echo 60 || echo 100)" ]; then
  echo "corpus: $have JPEGs already in $out"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$kind" = check ]; then
  packages="lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 lxqt-themes"
  least=4500000 smallest_kb=200
  # The photographs among those packages' large pictures.
  photos=" Kleiber_by_Lukas_Baubkus.jpg seeding_by_Clements_Engelhardt.jpg Dragonfly_by_Bolly.jpg
    sunset_by_Aitzol_Berasategi.jpg Bridge_by_Sander_Klootwijk.jpg Wine_by_Jakkub_Mede.jpg
    picosdeeuropa_by_Aitzol_Berasategi.jpg life_by_Aitzol_Berasategi.jpg aitzgorri_by_Aitzol_Berasategi.jpg
    friends_by_Aitzol_Berasategi.jpg analogpattern_by_Peter_Nerlich.jpg free_by_Peter_Nerlich.jpg
    butterfly.png after-the-rain.jpg flowers.png appleflower.png beam.png "
else
  packages="mate-backgrounds plasma-workspace-wallpapers ukui-wallpapers gnome-backgrounds lomiri-wallpapers"
  least=5000000 smallest_kb=300 photos=""
fi
# shellcheck disable=SC2086
(cd "$work" && apt-get download $packages >/dev/null)
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/x"; done

n=0
while IFS= read -r -d '' f; do
  if [ -n "$photos" ]; then
    case "$photos" in *[[:space:]]"$(basename "$f")"[[:space:]]*) ;; *) continue ;; esac
  fi
  w=$(vipsheader -f width "$f" 2>/dev/null || echo 0)
  h=$(vipsheader -f height "$f" 2>/dev/null || echo 0)
  [ $((w * h)) -ge "$least" ] || continue
  n=$((n + 1))
  base=$(printf '%03d' "$n")
  case "${f,,}" in
    *.jpg|*.jpeg) cp "$f" "$out/${base}a.jpg" ;;
    *) vips copy "$f" "$out/${base}a.jpg[Q=92]" ;;
  esac
  vips flip "$out/${base}a.jpg" "$out/${base}b.jpg[Q=92]" horizontal
  if [ "$kind" = check ]; then
    cw=$((w * 19 / 20)); ch=$((h * 19 / 20))
    vips crop "$out/${base}a.jpg" "$out/${base}c.jpg[Q=92,subsample-mode=on]" \
      $(((w - cw) / 2)) $(((h - ch) / 2)) "$cw" "$ch"
    vips rot "$out/${base}a.jpg" "$out/${base}d.jpg[Q=90,subsample-mode=on]" d180
  else
    cw=$((w * 9 / 10)); ch=$((h * 9 / 10))
    vips crop "$out/${base}a.jpg" "$out/${base}c.jpg[Q=92]" $(((w - cw) / 2)) $(((h - ch) / 2)) "$cw" "$ch"
  fi
done < <(find "$work/x" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.webp' \) \
           -size "+${smallest_kb}k" -print0 | sort -z)
echo "corpus: $(find "$out/" -maxdepth 1 -name '*.jpg' | wc -l) JPEGs from $n pictures in $out"
