# Shared by the run scripts: repository root, private runtime directory, build helpers.
QARN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QARN_ROOT

# Mesa warns without a runtime directory; sessions and CI have none.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/qarn-runtime.XXXXXX)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

QARN_JOBS=${QARN_JOBS:-$(nproc)}

# Sanitizer builds run by the scripts excuse only Mesa and its loaders, which are not
# instrumented (tests/sanitizers/); the test presets set the same options. GCC 12's
# __tls_get_addr interceptor takes some of Mesa's thread-local blocks for an old glibc's and
# LeakSanitizer's tracer then crashes at exit ("Tracer caught signal 11"), so it stays off.
export LSAN_OPTIONS="suppressions=$QARN_ROOT/tests/sanitizers/lsan.supp:intercept_tls_get_addr=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$QARN_ROOT/tests/sanitizers/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# qarn_build PRESET: configure (once) and build one preset with warnings as errors.
qarn_build() {
  local preset=$1
  cmake --preset "$preset" -S "$QARN_ROOT" -DQARN_WERROR=ON >/dev/null
  cmake --build "$QARN_ROOT/build/$preset" -j "$QARN_JOBS"
}
