#!/usr/bin/env bash
# Runs the README's shell blocks as written, in the README's order, in one
# shell, in a fresh clone of this checkout's HEAD, as a new user would after
# `bash scripts/demo.sh`. The first block (the two top commands) is skipped:
# this runner is itself a stage of scripts/test.sh and runs the demo first.
# A block whose first line is
#   # not run by the README test: REASON
# is listed and skipped (scripts/test.sh runs what it does, or it needs
# hardware). The C programs of "Using it from C" and of the parallel
# extension are saved to out/app.c and out/parallel.c first, as the README
# says, and /opt/unwarp becomes a folder of the clone, so
# nothing outside it is written. Packages: group all. Before running
# anything, scripts/readme-packages.sh checks that each block installs the
# groups its commands need (what a fresh machine would lack). Then the
# first video recipe runs once more with an odd target.
#
# usage: scripts/readme-commands.sh [WORK_DIR]   (default build/readme)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/readme}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "readme-commands: FAIL: $*" >&2; exit 1; }

git clone --quiet --no-hardlinks . "$work/clone"
cd "$work/clone"
not_executable=$(git ls-files -s scripts | awk '$1 != "100755" { print $4 }')
[ -z "$not_executable" ] || fail "not executable (mode 755) in git: $not_executable"

# The README's blocks, each announced by its line number.
/usr/bin/python3 - README.md "$work/readme.sh" "$work/opt/unwarp" <<'PY'
import re
import sys

readme, script, prefix = sys.argv[1:]
text = open(readme).read()
marker = "# not run by the README test:"
lines = ["set -euo pipefail"]
program = re.search(r"^A complete program \(`out/app.c`.*?```c\n(.*?)```", text, re.S | re.M)
lines += ["mkdir -p out", "cat > out/app.c <<'C_PROGRAM'", program.group(1) + "C_PROGRAM"]
parallel = re.search(r"^progress\). A complete program \(`out/parallel.c`\):\n\n```c\n(.*?)```", text, re.S | re.M)
lines += ["cat > out/parallel.c <<'C_PROGRAM'", parallel.group(1) + "C_PROGRAM"]
for number, match in enumerate(re.finditer(r"^```sh\n(.*?)^```", text, re.S | re.M)):
    block = match.group(1)
    line = text.count("\n", 0, match.start()) + 2
    if number == 0:
        lines.append(f"echo 'README line {line}: skipped (the two top commands)'")
        continue
    if block.startswith(marker):
        reason = block.splitlines()[0][len(marker):].strip()
        lines.append(f"echo {('README line %d: skipped (%s)' % (line, reason))!r}")
        continue
    lines.append(f"echo '=== README line {line}'")
    lines.append(block.replace("/opt/unwarp", prefix))
open(script, "w").write("\n".join(lines) + "\n")
PY

# Each block's commands come with the groups installed before it.
bash scripts/readme-packages.sh README.md

start=$SECONDS
bash scripts/demo.sh >/dev/null
echo "readme-commands: bash scripts/demo.sh in the clone ($((SECONDS - start)) s)"
# Output and errors as the blocks give them; a failing command stops the run.
bash "$work/readme.sh" >"$work/readme.log" 2>&1 || {
  cat "$work/readme.log"
  fail "a README command failed (the last block above; $work/readme.sh)"
}
grep -E '^(=== README line|README line)' "$work/readme.log"
grep -qx 'rectified: centre pixel 0' "$work/readme.log" || fail "out/app did not print what the README says"
for video in out/rectified.mp4 out/rectified_colour.mp4 out/rectified_video_colour.mp4; do
  [ -s "$video" ] || fail "$video not written"
done
# The first video recipe again with an odd target, as unwarp-calibrate
# often chooses: H.264 takes it padded to even sides.
/usr/bin/python3 - README.md "$work/odd.sh" <<'PY'
import re
import sys

text = open(sys.argv[1]).read()
recipe = next(block for block in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)
              if "out/rectified.mp4" in block)
for old, new in (("--calibration out/demo/calibration.json",
                  "--calibration out/demo/calibration.json --target 239,161"),
                 ("240x160", "239x161"), ("out/rectified.mp4", "out/rectified_odd.mp4")):
    assert old in recipe, old
    recipe = recipe.replace(old, new)
open(sys.argv[2], "w").write("set -euo pipefail\n" + recipe)
PY
bash "$work/odd.sh" >"$work/odd.log" 2>&1 || { cat "$work/odd.log"; fail "the video recipe fails on an odd target"; }
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 out/rectified_odd.mp4)
[ "$size" = "240,162" ] || fail "the odd target's video is $size, expected 240,162 (239 x 161 padded)"
# The README's GRBG filter graph puts each colour on its sites: one frame
# through it against the planes ffmpeg gives for the same frame.
grbg=$(sed -n '/^grbg="/,/"$/p' README.md)
[ -n "$grbg" ] || fail "no grbg= filter graph in the README"
eval "$grbg"
source=(ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 1)
"${source[@]}" -filter_complex "$grbg" -f rawvideo -pix_fmt gray "$work/mosaic.raw"
"${source[@]}" -vf format=gbrp -f rawvideo -pix_fmt gbrp "$work/planes.raw"
/usr/bin/python3 - "$work/mosaic.raw" "$work/planes.raw" <<'PY' || fail "the README's GRBG filter graph gives another mosaic"
import sys
import numpy as np

mosaic = np.fromfile(sys.argv[1], np.uint8).reshape(240, 320)
g, b, r = np.fromfile(sys.argv[2], np.uint8).reshape(3, 240, 320)
expected = g.copy()
expected[0::2, 1::2] = r[0::2, 1::2]
expected[1::2, 0::2] = b[1::2, 0::2]
sys.exit(0 if (mosaic == expected).all() else 1)
PY
echo "readme-commands: every README block ran as written ($((SECONDS - start)) s)"
