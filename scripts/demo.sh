#!/usr/bin/env bash
# Rectifies the built-in sample scene (a label seen at an angle by a camera)
# with each sampler and through the colour-mosaic path, and writes the
# input, the calibration overlay, the results and one side-by-side picture
# as PNGs into one folder.
#
# usage: scripts/demo.sh [--build-dir DIR] [--out DIR]
#   defaults: build/demo and out/demo
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/demo
out_dir=out/demo
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out_dir=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh demo
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DUNWARP_BUILD_TESTS=OFF -DUNWARP_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build_dir" --target unwarp_tool unwarp_demo_scene unwarp_montage >/dev/null
bin=$build_dir/bin

mkdir -p "$out_dir"
# The scene generator writes label.png, scene.png and scene_mosaic.png and
# prints the calibration as tool options.
read -r -a calibration <<<"$("$bin/unwarp_demo_scene" "$out_dir")"

"$bin/unwarp" "${calibration[@]}" --overlay "$out_dir/overlay.png" \
  "$out_dir/scene.png" "$out_dir/nearest.png"
for quality in bilinear bicubic; do
  "$bin/unwarp" "${calibration[@]}" --quality "$quality" \
    "$out_dir/scene.png" "$out_dir/$quality.png"
done
"$bin/unwarp" "${calibration[@]}" --rgb "$out_dir/scene_mosaic.png" "$out_dir/colour.png"

# Top row: what the camera delivers (grayscale, overlay, mosaic) and the
# label as printed; bottom row: nearest, bilinear, bicubic, colour.
"$bin/unwarp_montage" --columns 4 "$out_dir/side_by_side.png" \
  "$out_dir/scene.png" "$out_dir/overlay.png" "$out_dir/scene_mosaic.png" "$out_dir/label.png" \
  "$out_dir/nearest.png" "$out_dir/bilinear.png" "$out_dir/bicubic.png" "$out_dir/colour.png"

echo "demo pictures written to $out_dir/:"
for name in scene scene_mosaic label overlay nearest bilinear bicubic colour side_by_side; do
  echo "  $out_dir/$name.png"
done
