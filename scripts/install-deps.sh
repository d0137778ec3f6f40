#!/usr/bin/env bash
# Installs the Debian packages the build, tests, tools and fuzzers need,
# when any of them is missing. Needs root (apt-get) only in that case.
# Packages named as arguments are installed too (e.g. a cross toolchain).
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
          libpng-dev nlohmann-json3-dev pkg-config valgrind
          python3-venv python3-pip python3-setuptools python3-wheel python3-numpy
          python3-pytest python3-pil python3-matplotlib)
# unwarp-calibrate and its tests
packages+=(python3-opencv python3-scipy)
# bench/versus_opencv
packages+=(libopencv-dev)
# scripts/format.sh and scripts/tidy.sh
packages+=(clang-format clang-tidy)
# named by the caller, e.g. a cross toolchain
packages+=("$@")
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
