#!/usr/bin/env bash
# Sets the machine up, then builds and runs every test for the host, the sanitizer
# builds and the AArch64 build (under qemu-user). Exits non-zero when any test fails.
# QARN_TEST_PRESETS chooses the builds (default: all four).
#
# Time budget: the whole script stays under 45 minutes on an 8-core machine once all six
# programs exist (CI stops a run at 90). Fixed-time runs (CTest label `long`) run once, on
# the host preset; the other test presets leave them out (their filter excludes `long`).
# Each preset's build and test times are printed at the end, and a warning when the whole
# run took longer than the budget scaled to this machine's cores. The `fuzz` preset (clang:
# the fuzz targets under libFuzzer, each run for a fixed 20 s, plus their corpus replays)
# runs when clang is installed and is skipped with a note otherwise.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

budget_minutes=45
budget_cores=8
script_start=$SECONDS

bash "$QARN_ROOT/scripts/setup.sh" || exit 1
setup_seconds=$((SECONDS - script_start))

presets=${QARN_TEST_PRESETS:-"host host-asan host-tsan aarch64 fuzz"}
status=0
passed=0
failed=0
timings=()
for preset in $presets; do
  if [ "$preset" = fuzz ] && ! command -v clang++ >/dev/null; then
    echo "=== fuzz: clang++ not installed, fuzz targets not run"
    timings+=("$(printf '%-10s skipped (no clang++)' "$preset")")
    continue
  fi
  echo "=== build $preset"
  start=$SECONDS
  if [ "$preset" = fuzz ]; then
    built() { cmake --preset fuzz -S "$QARN_ROOT" -DQARN_WERROR=ON >/dev/null &&
      cmake --build --preset fuzz -j "$QARN_JOBS"; }
  else
    built() { qarn_build "$preset"; }
  fi
  if ! (cd "$QARN_ROOT" && built); then
    echo "=== build $preset FAILED"
    timings+=("$(printf '%-10s build %5ds  (failed, no tests)' "$preset" $((SECONDS - start)))")
    status=1
    failed=$((failed + 1))
    continue
  fi
  build_seconds=$((SECONDS - start))
  echo "=== test $preset"
  start=$SECONDS
  log=$(mktemp)
  ctest --preset "$preset" -j "$QARN_JOBS" --test-dir "$QARN_ROOT/build/$preset" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  total=0
  bad=0
  test_seconds=$((SECONDS - start))
  [ "$rc" -eq 0 ] || status=1
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif [ "$rc" -ne 0 ]; then
    bad=1
    failed=$((failed + 1))
  fi
  timings+=("$(printf '%-10s build %5ds  test %5ds  (%d tests, %d failed)' "$preset" "$build_seconds" \
    "$test_seconds" "$total" "$bad")")
  rm -f "$log"
done

elapsed=$((SECONDS - script_start))
cores=$(nproc)
# The budget holds for 8 cores; a machine with more is expected to finish sooner.
budget_seconds=$((budget_minutes * 60 * budget_cores / (cores > budget_cores ? cores : budget_cores)))
echo "=== timings (setup ${setup_seconds}s)"
printf '%s\n' "${timings[@]}"
printf 'whole run  %dm%02ds on %d cores (budget %dm%02ds here, %d min on %d cores)\n' \
  $((elapsed / 60)) $((elapsed % 60)) "$cores" $((budget_seconds / 60)) $((budget_seconds % 60)) \
  "$budget_minutes" "$budget_cores"
if [ "$elapsed" -gt "$budget_seconds" ]; then
  echo "WARNING: the run took longer than its time budget; see the timings above"
fi
echo "=== all presets: $presets"
echo "$passed passed, $failed failed"
exit $status
