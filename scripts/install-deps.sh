#!/usr/bin/env bash
# Installs the Debian packages of the named groups, when any of them is
# missing. Needs root (apt-get) only in that case.
#
# usage: scripts/install-deps.sh GROUP|PACKAGE...
#        scripts/install-deps.sh --print GROUP|PACKAGE...   (the packages, one a line)
# "all" is every group (what scripts/test.sh uses). A name that is not a
# group is a Debian package.
set -euo pipefail

# One line a group: its packages and the groups it includes.
declare -A groups
groups[demo]="cmake ninja-build g++ libpng-dev libjpeg62-turbo-dev nlohmann-json3-dev" # scripts/demo.sh
groups[python]="cmake ninja-build g++ python3-venv python3-pip python3-setuptools python3-wheel python3-numpy" # pip install ./python
groups[build]="demo python libgtest-dev pkg-config" # README "Building": the unit tests, the Python package, the C examples' pkg-config
groups[test]="build clang libclang-rt-14-dev valgrind python3-pytest python3-pil python3-flake8 mypy clang-format clang-tidy" # the builds, tests and checks
groups[calibrate]="python python3-opencv python3-scipy"                   # unwarp-calibrate
groups[dask]="python python3-dask python3-distributed python3-pil"      # unwarp.dask, unwarp-batch
groups[plot]="python python3-matplotlib python3-pil"                                 # python/examples/plot_sampling_grid.py
groups[bench]="libbenchmark-dev libopencv-dev"                             # bench/
groups[cross]="g++-aarch64-linux-gnu qemu-user"                            # the aarch64 builds
groups[video]="ffmpeg"                                                     # the README's ffmpeg recipes
groups[gst]="libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad" # gst/: the element, its tests, the benchmark's peers
groups[web]="emscripten node-acorn chromium dpkg-dev"                      # the WebAssembly build, the calibration page and its OpenCV build (apt-get source)

print_only=0
if [ "${1:-}" = --print ]; then
  print_only=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--print] GROUP|PACKAGE... (groups: ${!groups[*]})" >&2
  exit 2
fi

packages=()
declare -A seen
expand() {
  local name
  for name in "$@"; do
    if [ "$name" = all ]; then
      expand "${!groups[@]}"
      continue
    fi
    [ -z "${seen[$name]:-}" ] || continue
    seen[$name]=1
    if [ -n "${groups[$name]:-}" ]; then
      # shellcheck disable=SC2086  # a group's packages are meant to split
      expand ${groups[$name]}
    else
      packages+=("$name")
    fi
  done
}
expand "$@"
# npm only where node came without it (a node from elsewhere brings its own)
if [ -n "${seen[web]:-}" ] && ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi
if [ "$print_only" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
