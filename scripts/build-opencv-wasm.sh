#!/usr/bin/env bash
# Builds OpenCV for WebAssembly from Debian's source package, for the
# calibration page's board finder (web/board/), which then calls the very
# detectors unwarp-calibrate calls through python3-opencv. Only the modules
# the detectors need (core, imgproc, features2d, flann, calib3d) are built,
# without SIMD or threads; zlib, which OpenCV's core links, is built from
# Debian's source as well. The source packages come through apt-get from the
# machine's own Debian archives (deb-src lists kept in DIR, the system's apt
# setup is left alone), at the release of the installed python3-opencv.
#
# usage: scripts/build-opencv-wasm.sh [DIR]
#   DIR: where the sources, the build and the installed libraries go
#   (default build/opencv-wasm); a second run for the same release only
#   prints DIR/install.
# JOBS: parallel build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/opencv-wasm}
bash scripts/install-deps.sh web calibrate >&2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
release=$(dpkg-query -W -f '${source:Version}' python3-opencv)
install=$dir/install
if [ "$(cat "$install/release" 2>/dev/null)" = "$release" ]; then
  echo "$install"
  exit 0
fi

export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export EMSDK_PYTHON=/usr/bin/python3
jobs=${JOBS:-$(nproc)}
rm -rf "$dir/apt" "$dir/src" "$dir/build" "$install"
mkdir -p "$dir/apt/sources.list.d" "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/src"

# The machine's archives, as source lists: every deb entry becomes deb-src.
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$dir/apt/sources.list"
else
  : >"$dir/apt/sources.list"
fi
for file in /etc/apt/sources.list.d/*.sources; do
  [ -e "$file" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$file" >"$dir/apt/sources.list.d/$(basename "$file")"
done
apt=(apt-get -q -o "Dir::Etc::SourceList=$dir/apt/sources.list"
     -o "Dir::Etc::SourceParts=$dir/apt/sources.list.d" -o "Dir::State::Lists=$dir/apt/lists"
     -o "Dir::Cache=$dir/apt/cache" -o Debug::NoLocking=1 -o "APT::Sandbox::User=$(id -un)")
"${apt[@]}" update >&2
(cd "$dir/src" && "${apt[@]}" source "opencv=$release" "zlib" >&2)
opencv_src=$(find "$dir/src" -maxdepth 1 -type d -name 'opencv-*' | head -n 1)
zlib_src=$(find "$dir/src" -maxdepth 1 -type d -name 'zlib-*' | head -n 1)

# zlib: configured and built by its own scripts, in a copy of its source.
mkdir -p "$dir/build" "$install/include" "$install/lib" "$install/licences"
cp -r "$zlib_src" "$dir/build/zlib"
(cd "$dir/build/zlib" && emconfigure ./configure --static >&2 && emmake make -j "$jobs" libz.a >&2)
cp "$dir/build/zlib/libz.a" "$install/lib/"
cp "$dir/build/zlib/zlib.h" "$dir/build/zlib/zconf.h" "$install/include/"

# OpenCV: the detectors' modules as static libraries, every optional
# dependency off (the dfsg source carries no bundled third-party code).
off=()
for option in IPP ITT OPENCL LAPACK EIGEN TBB OPENMP PTHREADS_PF PROTOBUF ADE QUIRC JPEG PNG \
              TIFF WEBP JASPER OPENJPEG OPENEXR IMGCODEC_HDR FFMPEG GSTREAMER V4L GTK 1394 VA \
              VA_INTEL; do
  off+=("-DWITH_$option=OFF")
done
emcmake cmake -S "$opencv_src" -B "$dir/build/opencv" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$install" \
  -DBUILD_LIST=core,imgproc,features2d,flann,calib3d -DBUILD_SHARED_LIBS=OFF \
  -DCPU_BASELINE= -DCPU_DISPATCH= -DCV_ENABLE_INTRINSICS=OFF -DCV_TRACE=OFF -DENABLE_PIC=FALSE \
  -DCMAKE_C_FLAGS=-fwasm-exceptions -DCMAKE_CXX_FLAGS=-fwasm-exceptions \
  -DBUILD_ZLIB=OFF -DZLIB_INCLUDE_DIR="$install/include" -DZLIB_LIBRARY="$install/lib/libz.a" \
  "${off[@]}" -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF \
  -DOPENCV_GENERATE_PKGCONFIG=OFF >&2
cmake --build "$dir/build/opencv" -j "$jobs" >&2
cmake --install "$dir/build/opencv" >&2

# The licences of what the page's module is built from.
cp "$opencv_src/LICENSE" "$install/licences/opencv.txt"
cp "$opencv_src/debian/copyright" "$install/licences/opencv-debian-copyright.txt"
cp "$zlib_src/debian/copyright" "$install/licences/zlib-debian-copyright.txt"
echo "$release" >"$install/release"
echo "$install"
