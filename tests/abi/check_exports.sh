#!/usr/bin/env bash
# Checks the shared library's ABI surface: it exports exactly the functions
# named in the linker version script, nothing else, and carries its SONAME;
# the version script names exactly the seventeen functions of unwarp.h and
# the seven of the parallel extension (unwarp_parallel.h).
# Usage: [EXPORTS="names"] check_exports.sh LIBRARY VERSION_SCRIPT EXPECTED_SONAME
# NM and READELF name the tools for the library's architecture (default nm,
# readelf).
set -euo pipefail
library=$1
version_script=$2
expected_soname=$3

core="unwarp_init unwarp_free unwarp_quality unwarp_linear unwarp_perspective unwarp_arc
unwarp_uniform unwarp_cut_in unwarp_size_origin unwarp_grid unwarp_size_target unwarp_cut_out
unwarp_option unwarp_update unwarp_get_ori_offset unwarp_image unwarp_image_to_rgb"
extension="unwarp_image_parallel unwarp_image_to_rgb_parallel unwarp_update_parallel
unwarp_image_strided unwarp_image_strided_parallel unwarp_image_to_rgb_interleaved
unwarp_image_to_rgb_interleaved_parallel"

listed=$(grep -oE '^\s*unwarp_[a-z_0-9]+;' "$version_script" | tr -d ' ;' | sort)
# EXPORTS names another library's functions instead (libunwarp_threads).
wanted=$(echo ${EXPORTS:-$core $extension} | tr ' ' '\n' | sort)
if [ "$listed" != "$wanted" ]; then
  echo "the version script does not list exactly: $(echo $wanted)"
  diff <(echo "$wanted") <(echo "$listed") || true
  exit 1
fi

exported=$("${NM:-nm}" -D --defined-only "$library" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort)
if [ "$exported" != "$listed" ]; then
  echo "exported symbols differ from the version script:"
  diff <(echo "$listed") <(echo "$exported") || true
  exit 1
fi
count=$(echo "$exported" | wc -l)

soname=$("${READELF:-readelf}" -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$expected_soname" ] || { echo "SONAME is '$soname', expected '$expected_soname'"; exit 1; }
echo "$count functions exported, as listed, SONAME $soname"
