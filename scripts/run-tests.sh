#!/usr/bin/env bash
# Sets the machine up, then builds and runs every test for the host, the sanitizer
# builds and the AArch64 build (under qemu-user). Exits non-zero when any test fails.
# QARN_TEST_PRESETS chooses the builds (default: all four).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$QARN_ROOT/scripts/setup.sh" || exit 1

presets=${QARN_TEST_PRESETS:-"host host-asan host-tsan aarch64"}
status=0
passed=0
failed=0
for preset in $presets; do
  echo "=== build $preset"
  if ! qarn_build "$preset"; then
    echo "=== build $preset FAILED"
    status=1
    continue
  fi
  echo "=== test $preset"
  log=$(mktemp)
  ctest --preset "$preset" -j "$QARN_JOBS" --test-dir "$QARN_ROOT/build/$preset" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || status=1
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  rm -f "$log"
done

echo "=== all presets: $presets"
echo "$passed passed, $failed failed"
exit $status
