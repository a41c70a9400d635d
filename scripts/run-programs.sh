#!/usr/bin/env bash
# Sets the machine up, builds the host preset and runs each of the six programs that
# exists so far on the host reference platform. Exits non-zero when a program fails.
# The EGL and OpenGL ES programs run with the device interposer preloaded: their pixmaps are
# dma-bufs of the exporter stand-in. A program whose only failures are the ones its host
# expectations list (tests/expectations/) counts as passing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$QARN_ROOT/scripts/setup.sh" || exit 1
qarn_build host || exit 1

bin="$QARN_ROOT/build/host"
work=$(mktemp -d /tmp/qarn-run.XXXXXX)
cd "$work" || exit 1
echo "Programs run in $work (results/ and reports land there)."

# The Vulkan program gets the loader environment its tests use: only the build's driver manifest
# (lavapipe's on the host), so the loader stays quiet about drivers installed without libraries.
vulkan_icd=$(sed -n 's/^QARN_VULKAN_ICD_FILES:[A-Z]*=//p' "$bin/CMakeCache.txt")
vulkan_env=()
if [ -n "$vulkan_icd" ]; then
  vulkan_env=(VK_DRIVER_FILES="$vulkan_icd" VK_ICD_FILENAMES="$vulkan_icd")
fi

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
qarn_egl_integration_tests|(LD_PRELOAD="$bin/host/devices/libqarn_host_devices.so" "$path" --xml_report_name=egl.xml; rc=$?; echo "XML report: $work/egl.xml"; exit $rc)
qarn_gles_integration_suite|(LD_PRELOAD="$bin/host/devices/libqarn_host_devices.so" "$path" --xml_report_name=gles.xml; rc=$?; echo "XML report: $work/gles.xml"; exit $rc)
qarn_vulkan_integration_suite|(env "${vulkan_env[@]}" "$path" --xml_report_name=vulkan.xml; rc=$?; echo "XML report: $work/vulkan.xml"; if [ $rc -ne 0 ] && expected_failures vulkan.xml "$QARN_ROOT/tests/expectations/qarn_vulkan_integration_suite.txt"; then echo "Every failure is one the host reference platform expects (tests/expectations/qarn_vulkan_integration_suite.txt)."; rc=0; fi; exit $rc)
qarn_base_timer_test|LD_PRELOAD="$bin/host/devices/libqarn_host_devices.so" "$path"
qarn_base_jd_test|LD_PRELOAD="$bin/host/devices/libqarn_host_devices.so" "$path"
qarn_base_clk_rate_trace_test|LD_PRELOAD="$bin/host/devices/libqarn_host_devices.so" "$path"
EOF_PROGRAMS

echo "--- $ran program(s) run"
exit $status
