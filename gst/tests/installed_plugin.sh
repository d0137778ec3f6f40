#!/usr/bin/env bash
# usage: installed_plugin.sh BUILD_DIR LIBDIR
# Installs BUILD_DIR into a fresh prefix and checks that GStreamer finds the
# installed plugin in PREFIX/LIBDIR/gstreamer-1.0 and that it runs there,
# with the installed library found through its rpath.
set -euo pipefail
build_dir=$1 libdir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
plugin_dir=$work/prefix/$libdir/gstreamer-1.0
[ -f "$plugin_dir/libgstunwarp.so" ] || { echo "FAIL: no plugin in $plugin_dir" >&2; exit 1; }
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
unset LD_LIBRARY_PATH
inspect=$(gst-inspect-1.0 unwarp)
grep -qF "$plugin_dir/libgstunwarp.so" <<<"$inspect" ||
  { echo "FAIL: gst-inspect-1.0 does not find the installed element" >&2; exit 1; }
gst-launch-1.0 -q videotestsrc num-buffers=2 ! video/x-raw,format=GRAY8,width=64,height=48 ! \
  unwarp target=40,30 quality=bicubic ! fakesink
echo "ok: the installed plugin runs from $plugin_dir"
