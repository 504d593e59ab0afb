#!/usr/bin/env bash
# The whole test suite, in three stages:
#   1. the includes between the modules of core/src against their layering (scripts/check_layers.py);
#   2. the release build in build/: the C++ tests (GoogleTest through CTest), then the Python
#      tests (pytest) against the freshly built module;
#   3. a second build in build-asan/ (Debug, TALVORO_DEBUG_CHECKS, AddressSanitizer and
#      UndefinedBehaviorSanitizer, no benchmarks): the C++ tests again, then pytest with the ASan
#      runtime preloaded into the interpreter. Any sanitizer report fails the run.
# Sets up whatever is missing first; quick when everything is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALVORO_BUILD_DIR:-$root/build}"
asan_build="${TALVORO_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="$(nproc 2>/dev/null || echo 2)"
py="${PYTHON:-python3}"

"$py" "$root/scripts/check_layers.py"

# ---------------------------------------------------------------- release
"$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j"$jobs")
if [ -d "$build/python/talvoro" ] && [ -d "$root/tests" ]; then
  (cd "$root" && PYTHONPATH="$build/python" "$py" -m pytest -q -p no:cacheprovider tests)
fi

# ---------------------------------------------------------------- sanitizers
echo "[test] sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer, debug checks) in $asan_build"
# Debug at -O1: the checks and sanitizers are the point of this build; -O0 would only make the
# instrumented suite several times slower.
TALVORO_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DTALVORO_DEBUG_CHECKS=ON \
  -DTALVORO_SANITIZE=ON -DTALVORO_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"

asan_options="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
# LeakSanitizer stops the process with ptrace at exit, which some sandboxes forbid; it then
# reports a fatal error of its own. Leaks are left unchecked there, everything else stays.
if ASAN_OPTIONS="$asan_options" "$asan_build/core/talvoro_core_tests" --gtest_list_tests 2>&1 >/dev/null \
   | grep -q 'LeakSanitizer has encountered a fatal error'; then
  echo "[test] LeakSanitizer cannot run here: leak checking is off for this run"
  asan_options="${asan_options/detect_leaks=1/detect_leaks=0}"
fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$asan_build" && ASAN_OPTIONS="$asan_options" ctest --output-on-failure -j"$jobs")

if [ -d "$asan_build/python/talvoro" ] && [ -d "$root/tests" ]; then
  # The interpreter is not instrumented, so the ASan runtime the module links must be loaded
  # before everything else, and the C++ runtime with it: the runtime's interceptor of C++
  # throws finds the real one only in libraries present at start-up. The interpreter never
  # frees all of its objects at exit: leak checking is off for it.
  module="$(ls "$asan_build"/python/talvoro/talvoro*.so | head -n1)"
  preload="$(ldd "$module" | awk '/libasan/ {a = $3} /libstdc\+\+/ {c = $3} END {print a, c}')"
  interpreter="$("$py" -c 'import sys; print(sys.executable)')"
  (cd "$root" && LD_PRELOAD="$preload" ASAN_OPTIONS="${asan_options/detect_leaks=1/detect_leaks=0}" \
     PYTHONPATH="$asan_build/python" "$interpreter" -m pytest -q -p no:cacheprovider tests)
fi
