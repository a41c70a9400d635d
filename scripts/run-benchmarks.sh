#!/usr/bin/env bash
# Builds the benchmarks on the host preset and prints each of ours beside its reference as a
# ratio of median times (ours / reference: below 1 is faster). Run on request only, on a
# quiet machine; it is no test. Extra arguments go to the benchmark program, for example
#   scripts/run-benchmarks.sh --benchmark_filter=format/
# QARN_BENCH_REPETITIONS (default 5) sets the repetitions whose median is taken;
# QARN_BENCH_BINARY runs another build of the program instead (for before/after figures).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

binary=${QARN_BENCH_BINARY:-}
if [ -z "$binary" ]; then
  cmake --preset host -S "$QARN_ROOT" -DQARN_WERROR=ON >/dev/null
  cmake --build "$QARN_ROOT/build/host" -j "$QARN_JOBS" --target qarn_benchmarks
  binary=$QARN_ROOT/build/host/bench/qarn_benchmarks
fi
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$binary" --benchmark_repetitions="${QARN_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null

python3 - "$json" <<'PY'
import json, sys

# name/<side>: our side against the reference it is measured beside.
pairs = {"utf": "gtest", "tpi": "glibc", "cutils": "glibc"}
fills = {"fill": "memcpy", "pixel_check": "memcmp"}

medians = {}
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
runs = json.load(open(sys.argv[1]))["benchmarks"]
# The median of the repetitions; a single repetition has no aggregates and stands for itself.
for run in runs:
    if run.get("aggregate_name") == "median" or (run.get("run_type") == "iteration" and
                                                 run["run_name"] not in medians and "error_message" not in run):
        medians[run["run_name"]] = run["real_time"] * scale[run["time_unit"]]

def base_and_side(name):
    head, _, side = name.rpartition("/")
    while side.isdigit() or side.startswith("iterations:"):
        head, _, side = head.rpartition("/")
    return head, side

rows = []
for name, time in medians.items():
    head, side = base_and_side(name)
    reference = fills.get(head.split("/")[0]) if side == "tpi" else None
    reference = reference or pairs.get(side)
    if reference is None:
        continue
    for other, other_time in medians.items():
        if base_and_side(other) == (head, reference):
            rows.append((head, side, reference, time, other_time))
print("%-34s %-7s %-7s %12s %12s %7s" % ("work", "ours", "vs", "ours ns", "ref ns", "ratio"))
for head, side, reference, time, other_time in sorted(rows):
    print("%-34s %-7s %-7s %12.1f %12.1f %7.2f" % (head, side, reference, time, other_time, time / other_time))
PY
