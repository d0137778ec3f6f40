#!/usr/bin/env bash
# usage: readme_pipelines.sh README PLUGIN_DIR TOOL
# Runs the shell block of the README's "GStreamer element" section that
# sets GST_PLUGIN_PATH as it stands (with GST_PLUGIN_PATH pointing at this build's plugin), then
# rectifies the same frames with the tool and the same calibration file and
# compares the pixels.
set -euo pipefail
readme=$(realpath "$1") plugin_dir=$(realpath "$2") tool=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The section's block that sets GST_PLUGIN_PATH (the one before it
# installs and builds).
awk '/^## GStreamer element/ { section = 1 }
     section && /^```sh$/ { inside = 1; block = ""; next }
     inside && /^```$/ { inside = 0; if (block ~ /(^|\n)export GST_PLUGIN_PATH=/) { printf "%s", block; exit }; next }
     inside { block = block $0 "\n" }' "$readme" >"$work/pipelines.sh"
grep -q 'gst-launch-1.0' "$work/pipelines.sh" ||
  { echo "FAIL: no pipelines in the README's GStreamer section" >&2; exit 1; }
grep -q '^export GST_PLUGIN_PATH=' "$work/pipelines.sh" ||
  { echo "FAIL: the README's pipelines don't set GST_PLUGIN_PATH" >&2; exit 1; }

# This build's plugin instead of the README's build folder; a registry of
# our own, so the user's is neither read nor written.
sed -i "s|^export GST_PLUGIN_PATH=.*|export GST_PLUGIN_PATH=$plugin_dir|" "$work/pipelines.sh"
export GST_REGISTRY=$work/registry.bin
cd "$work"
bash -euo pipefail pipelines.sh >inspect.txt
for word in calibration cut-in grid 'Range: -64 - 63' '(2): bicubic' 'video/x-bayer'; do
  grep -qF -- "$word" inspect.txt || { echo "FAIL: gst-inspect-1.0 unwarp does not show $word" >&2; exit 1; }
done

# Decoded pixels of a PNG, in the given format.
pixels() {
  gst-launch-1.0 -q filesrc location="$1" ! pngdec ! videoconvert ! "video/x-raw,format=$2" ! \
    filesink location="$3"
}
same() {
  cmp -s "$1" "$2" || { echo "FAIL: $3: the element's pixels differ from the tool's" >&2; exit 1; }
  echo "ok: $3"
}

# The test source's frames, as the tool reads them.
gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=3 ! \
  video/x-raw,format=GRAY8,width=320,height=240 ! pngenc ! multifilesink location=in-%02d.png
"$tool" --quiet --calibration cal.json in-00.png in-01.png in-02.png -o tool
for i in 00 01 02; do
  pixels "flat-$i.png" GRAY8 element.gray
  pixels "tool/in-$i.png" GRAY8 tool.gray
  [ "$(stat -c %s element.gray)" -eq $((256 * 192)) ] || { echo "FAIL: flat-$i.png is not 256x192" >&2; exit 1; }
  same element.gray tool.gray "test source frame $i"
done

# The mosaic, through the tool's raw stream.
"$tool" --raw 320,240 --rgb --quality nearest --calibration cal.json - - <mosaic.raw >tool.rgb
[ "$(stat -c %s tool.rgb)" -eq $((256 * 192 * 3)) ] || { echo "FAIL: the tool gave no 256x192 RGB frame" >&2; exit 1; }
pixels colour.png RGB element.rgb
same element.rgb tool.rgb "colour mosaic from rgb2bayer"
pixels colour-from-file.png RGB element-file.rgb
same element-file.rgb tool.rgb "colour mosaic from a raw file"
