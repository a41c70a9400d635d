#!/usr/bin/env bash
# Sets the machine up, builds the host preset and runs each of the six programs that
# exists so far on the host reference platform. Exits non-zero when a program fails.
# The EGL and OpenGL ES programs run with the device interposer preloaded: their pixmaps are
# dma-bufs of the exporter stand-in. A graphics program whose only failures are the ones its
# host expectations list (tests/expectations/) counts as passing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$QARN_ROOT/scripts/setup.sh" || exit 1
qarn_build host || exit 1

bin="$QARN_ROOT/build/host"
work=$(mktemp -d /tmp/qarn-run.XXXXXX)
cd "$work" || exit 1
echo "Programs run in $work (results/ and reports land there)."

# The Vulkan program gets the loader environment its tests use: only the build's driver manifest
# (lavapipe's on the host), so the loader stays quiet about drivers installed without libraries,
# and the host's DRM-format-modifier layer (host/vulkan_layer), which adds to lavapipe the
# extension the dma-buf image tests need.
vulkan_icd=$(sed -n 's/^QARN_VULKAN_ICD_FILES:[A-Z]*=//p' "$bin/CMakeCache.txt")
vulkan_layer=$(sed -n 's/^QARN_VULKAN_HOST_LAYER:[A-Z]*=//p' "$bin/CMakeCache.txt")
vulkan_layer_dir=$(sed -n 's/^QARN_VULKAN_HOST_LAYER_DIR:[A-Z]*=//p' "$bin/CMakeCache.txt")
vulkan_env=()
if [ -n "$vulkan_icd" ]; then
  vulkan_env=(VK_DRIVER_FILES="$vulkan_icd" VK_ICD_FILENAMES="$vulkan_icd")
fi
if [ -n "$vulkan_layer" ]; then
  vulkan_env+=(VK_LAYER_PATH="$vulkan_layer_dir" VK_INSTANCE_LAYERS="$vulkan_layer")
fi

# Lavapipe crashes rendering to an image bound to swapchain memory and backs no such image, so
# the tests that do so stay out of the host run (tests/expectations/qarn_vulkan_integration_suite.txt).
# (One option: the last --exclude-tests= wins.)
vulkan_host_exclusions=("--exclude-tests=swapchain_create_and_bind_images|swapchain_image_memory_aliasing|swapchain_image_memory_aliasing_crc")

# expected_failures REPORT EXPECTATIONS: true when the tests that failed in the XML report are
# exactly the ones the host expectations list as failing (Fail, Fatal or Abort).
expected_failures() {
  local failed expected
  failed=$(tr -d '\n' <"$1" | sed 's/<testcase /\n&/g' | grep '<failure' |
           sed -n "s/^<testcase classname='\([^']*\)' name='\([^']*\)'.*/\1 \2/p" | sort -u)
  expected=$(grep -E '^[^#[:space:]]+[[:space:]]+[^[:space:]]+[[:space:]]+(Fail|Fatal|Abort)[[:space:]]' "$2" |
             awk '{print $1, $2}' | sort -u)
  [ -n "$failed" ] && [ "$failed" = "$expected" ]
}

# run_graphics XML EXPECTATIONS COMMAND...: runs a graphics program with its XML report, says
# where the report went, and counts a run whose only failures its host expectations list as
# passing.
run_graphics() {
  local xml=$1 expectations=$2 rc
  shift 2
  "$@" --xml_report_name="$xml"
  rc=$?
  echo "XML report: $work/$xml"
  if [ $rc -ne 0 ] && expected_failures "$xml" "$expectations"; then
    echo "Every failure is one the host reference platform expects ($expectations)."
    rc=0
  fi
  return $rc
}
expectations="$QARN_ROOT/tests/expectations"
devices="$bin/host/devices/libqarn_host_devices.so"

status=0
ran=0
# name | how to run it
while IFS='|' read -r name command; do
  [ -n "$name" ] || continue
  path=$(find "$bin" -type f -name "$name" -perm -u+x | head -n 1)
  if [ -z "$path" ]; then
    echo "--- $name: not built yet"
    continue
  fi
  echo "--- $name"
  ran=$((ran + 1))
  if ! eval "$command"; then
    echo "--- $name FAILED"
    status=1
  fi
done <<'EOF_PROGRAMS'
qarn_egl_integration_tests|run_graphics egl.xml "$expectations/qarn_egl_integration_tests.txt" env LD_PRELOAD="$devices" "$path"
qarn_gles_integration_suite|run_graphics gles.xml "$expectations/qarn_gles_integration_suite.txt" env LD_PRELOAD="$devices" "$path"
qarn_vulkan_integration_suite|run_graphics vulkan.xml "$expectations/qarn_vulkan_integration_suite.txt" env LD_PRELOAD="$devices" "${vulkan_env[@]}" "$path" "${vulkan_host_exclusions[@]}"
qarn_base_timer_test|LD_PRELOAD="$devices" "$path"
qarn_base_jd_test|LD_PRELOAD="$devices" "$path"
qarn_base_clk_rate_trace_test|LD_PRELOAD="$devices" "$path"
EOF_PROGRAMS

echo "--- $ran program(s) run"
exit $status
