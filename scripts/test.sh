#!/usr/bin/env bash
# The whole test suite, in stages (each one's wall time is printed as it ends, and all of them at
# the end):
#   layers            the includes between the modules of core/src against their layering
#                     (scripts/check_layers.py);
#   release build     build/: the library, the Python package (Release) and the program of the
#                     C++ tests at an address-space limit; the benchmarks are built by
#                     scripts/build.sh, not here;
#   release checks    that every benchmark program and the binding-name checks still compile (their
#                     sources through -fsyntax-only), and the C++ tests at an address-space limit
#                     (which cannot run under AddressSanitizer);
#   release pytest    the Python tests against the fresh module: one worker per core, then the
#                     tests marked `serial` (latency, whole-machine) one at a time;
#   release C++ tests only without the sanitizer stages: the other GoogleTest programs, built and
#                     run in their shards at the lowest priority beside the Python tests; the
#                     stage's time is what is left to wait for;
#   sanitizer build   build-asan/: Debug with TALVORO_DEBUG_CHECKS, AddressSanitizer,
#                     UndefinedBehaviorSanitizer and, where it can run, LeakSanitizer. It starts at
#                     the lowest priority before the release build and compiles on the cores the
#                     release stages leave idle; the stage's time is what is left to wait for;
#   sanitizer pytest  the Python suite with the ASan runtime preloaded into the interpreter: every
#                     test of the files that hand Python's values to the library, and the first
#                     case of each test of an error, refusal, budget, stop or size elsewhere
#                     (tests/conftest.py says why);
#   sanitizer C++ tests  the GoogleTest programs through CTest, each in a few shards (one process
#                     per shard; `ctest -R NAME` still runs a single test), at the lowest priority
#                     beside the Python suite; the stage's time is what is left to wait for. The
#                     C++ tests run here (the same assertions under every check), but for those of
#                     the release checks.
# Any sanitizer report fails the run. The sanitizer stages cost about as much CPU time as the
# release ones (a second build and an instrumented suite), so they run where the machine has 4 or
# more cores; on fewer they would double a run that compiling already makes long. There the C++
# test programs build and run in the release configuration instead (release C++ tests), so every test
# still runs. TALVORO_SANITIZERS=1 runs the sanitizer stages on any machine, =0 leaves them out.
# Sets up whatever is missing first; quick when everything is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALVORO_BUILD_DIR:-$root/build}"
asan_build="${TALVORO_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="$(nproc 2>/dev/null || echo 2)"
py="${PYTHON:-python3}"
case "${TALVORO_SANITIZERS:-auto}" in
  1|on) sanitizers=1 ;;
  0|off) sanitizers=0 ;;
  auto) if [ "$jobs" -ge 4 ]; then sanitizers=1; else sanitizers=0; fi ;;
  *) echo "[test] TALVORO_SANITIZERS is '${TALVORO_SANITIZERS}': use 1, 0 or auto" >&2; exit 2 ;;
esac

run_start=$(date +%s)
stage_names=()
stage_times=()
stage_start=$run_start
# stage NAME: closes the stage that began at the previous call (or at the start) under NAME.
stage() {
  local now; now=$(date +%s)
  stage_names+=("$1")
  stage_times+=($((now - stage_start)))
  printf '[test] %-22s %5ds\n' "$1" $((now - stage_start))
  stage_start=$now
}
summary() {
  local status=$? i
  echo "[test] stage times (wall clock):"
  for i in "${!stage_names[@]}"; do printf '[test]   %-22s %5ds\n' "${stage_names[$i]}" "${stage_times[$i]}"; done
  printf '[test]   %-22s %5ds%s\n' "total" $(($(date +%s) - run_start)) "$([ $status -eq 0 ] || echo "  (failed)")"
}
trap summary EXIT

# pytest_suite BUILD_DIR [ENV...]: the Python tests against the module staged in BUILD_DIR, with
# the given environment: first everything not marked serial on one worker per core, then the
# serial tests alone. Bytecode is written even where the environment says not to: every process
# that collects the suite rewrites the asserts of the test modules (about 25 s of CPU time), and
# the later ones read what the first wrote.
pytest_suite() {
  local dir="$1"; shift
  (cd "$root" && env "$@" PYTHONDONTWRITEBYTECODE= PYTHONPATH="$dir/python" "$interpreter" -m pytest -q \
     -p no:cacheprovider -n "$jobs" -m "not serial" tests)
  (cd "$root" && env "$@" PYTHONDONTWRITEBYTECODE= PYTHONPATH="$dir/python" "$interpreter" -m pytest -q \
     -p no:cacheprovider -m serial tests)
}

"$root/scripts/setup.sh" >/dev/null
interpreter="$("$py" -c 'import sys; print(sys.executable)')"
"$py" "$root/scripts/check_layers.py"
stage "layers"

# ---------------------------------------------------------------- sanitizer build, in the background
# kill_tree PID: stops a background job and everything it started.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# to_run_priority PID: puts a background job and everything it started back at the run's own
# priority; fails where the system allows no process to raise its priority again.
run_nice="$(nice)"
to_run_priority() {
  local child status=0
  renice -n "$run_nice" -p "$1" >/dev/null 2>&1 || status=1
  for child in $(pgrep -P "$1" 2>/dev/null); do to_run_priority "$child" || status=1; done
  return "$status"
}
# finish_background PID LOG RUN [append]: waits for the job PID, which `RUN nice -n 19` started in
# the background with its output in LOG, and sets finish_status to its exit status. At the lowest
# priority the job would get almost no time beside other work on the machine (a busy process on
# every core gives it a share of about 1 %), so what is left of it goes on at the run's own
# priority: raised again where the system allows that, else stopped and run again in the
# foreground as `RUN env`, its output appended to LOG or (without `append`) in place of it.
finish_background() {
  local pid="$1" log="$2" run="$3" mode="${4:-}"
  set +e
  if kill -0 "$pid" 2>/dev/null && ! to_run_priority "$pid"; then
    kill_tree "$pid"
    wait "$pid" 2>/dev/null
    if [ "$mode" = append ]; then "$run" env >>"$log" 2>&1; else "$run" env >"$log" 2>&1; fi
    finish_status=$?
  else
    wait "$pid"
    finish_status=$?
  fi
  set -e
}
# The background jobs still running; a run that ends early stops them before its summary.
background=()
trap 'exit_status=$?; set +e; for job in ${background[@]+"${background[@]}"}; do kill_tree "$job"; done
      (exit "$exit_status"); summary' EXIT

# The sanitizer build starts first, in the background at the lowest priority: the release build
# and tests keep their cores, and it compiles on whatever they leave idle (a build ends on its last
# few units, the serial tests use one core, a parallel pass ends on one worker). It stays in this
# session, where its priority counts against the release stages' (a session of its own would get
# an equal share of the machine). A run that stops early stops it too.
# Debug at -O1: the checks and sanitizers are the point of this build; -O0 would only make the
# instrumented suite several times slower. Line tables (-g1) are all a sanitizer report needs for
# its stack traces, and a third cheaper to compile than full debug information.
if [ "$sanitizers" -eq 1 ]; then
  mkdir -p "$asan_build"
  asan_build_log="$asan_build/test-build.log"
  echo "[test] sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer, debug checks) in $asan_build, in the background"
  asan_build_run() {
    TALVORO_BUILD_DIR="$asan_build" TALVORO_BUILD_TARGETS=talvoro_test_programs "$@" \
      "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DTALVORO_DEBUG_CHECKS=ON -DTALVORO_SANITIZE=ON \
      -DTALVORO_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1"
  }
  asan_build_run nice -n 19 >"$asan_build_log" 2>&1 &
  asan_build_pid=$!
  background+=("$asan_build_pid")
elif [ "${TALVORO_SANITIZERS:-auto}" = auto ]; then
  echo "[test] sanitizer stages left out on $jobs cores (TALVORO_SANITIZERS=1 runs them): the C++ tests run in the release build"
else
  echo "[test] sanitizer stages left out (TALVORO_SANITIZERS=${TALVORO_SANITIZERS}): the C++ tests run in the release build"
fi

# ---------------------------------------------------------------- release
TALVORO_BUILD_TARGETS="talvoro_python_package talvoro_address_space_tests" "$root/scripts/build.sh"
stage "release build"

# With the sanitizer stages, the C++ test programs run in the sanitizer build, except the tests of
# work at an address-space limit, which AddressSanitizer's shadow memory rules out there: they run
# here, beside the checks that need no build. Without them, the other C++ test programs build in
# this configuration too and run in their shards, at the lowest priority beside the Python suite
# (which leaves a core idle while a parallel pass ends on one worker and through the serial
# tests); their report is printed when both have ended.
(cd "$build" && ctest --output-on-failure -j"$jobs" -R '^(bench\.compiles|bind_names|address_space)\.')
stage "release checks"
if [ "$sanitizers" -eq 0 ]; then
  release_ctest_log="$build/ctest-release.log"
  # One shell for both steps, so that the priority given to it (and raised again on it) holds
  # for the test run that follows the build too.
  release_ctest_run() {
    "$@" bash -c 'TALVORO_BUILD_TARGETS="talvoro_core_tests talvoro_egraph_tests" "$1/scripts/build.sh" &&
      ctest --test-dir "$2" --output-on-failure -j"$3" -L shard' release-cxx-tests "$root" "$build" "$jobs"
  }
  release_ctest_run nice -n 19 >"$release_ctest_log" 2>&1 &
  release_ctest_pid=$!
  background+=("$release_ctest_pid")
fi
pytest_suite "$build"
stage "release pytest"
if [ "$sanitizers" -eq 0 ]; then
  finish_background "$release_ctest_pid" "$release_ctest_log" release_ctest_run
  background=()
  cat "$release_ctest_log"
  [ "$finish_status" -eq 0 ] || exit "$finish_status"
  stage "release C++ tests"
  exit 0
fi

# ---------------------------------------------------------------- sanitizers
# What is left of the sanitizer build is now what the run waits for, at the run's own priority
# (Ninja keeps every unit already built where it has to start again).
finish_background "$asan_build_pid" "$asan_build_log" asan_build_run append
asan_build_status=$finish_status
background=()
cat "$asan_build_log"
[ "$asan_build_status" -eq 0 ] || { echo "[test] the sanitizer build failed"; exit "$asan_build_status"; }
stage "sanitizer build"

# Each allocation records the 8 innermost frames of its stack (30 by default) for a report about
# its block: enough to find the caller, and it halves the time of the allocation-heavy suites
# (every GMP and FLINT temporary is an allocation).
asan_options="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:malloc_context_size=8"
# LeakSanitizer stops the process with ptrace at exit, which some sandboxes forbid; it then
# reports a fatal error of its own. Only there are leaks left unchecked, with a message; wherever
# it can run, every C++ test program runs with it.
leaks_checked=1
if ASAN_OPTIONS="$asan_options" "$asan_build/core/talvoro_core_tests" --gtest_list_tests 2>&1 >/dev/null \
   | grep -q 'LeakSanitizer has encountered a fatal error'; then
  echo "[test] LeakSanitizer cannot run here: leak checking is off for this run"
  asan_options="${asan_options/detect_leaks=1/detect_leaks=0}"
  leaks_checked=0
fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The C++ test programs run at the lowest priority beside the Python suite below, taking the cores
# it leaves idle; their report is printed when both have ended.
ctest_log="$asan_build/ctest-sanitizers.log"
ctest_run() {
  ASAN_OPTIONS="$asan_options" "$@" ctest --test-dir "$asan_build" --output-on-failure -j"$jobs" -LE each
}
ctest_run nice -n 19 >"$ctest_log" 2>&1 &
ctest_pid=$!
background+=("$ctest_pid")

# The interpreter is not instrumented, so the ASan runtime the module links must be loaded before
# everything else, and the C++ runtime with it: the runtime's interceptor of C++ throws finds the
# real one only in libraries present at start-up. The interpreter never frees all of its objects
# at exit: leak checking is off for it. Use of a stack frame after its function returned is
# checked by the C++ programs above, which reach the same kernels; in the Python suite the fake
# stacks that this check needs made every call a third slower, on 2 cores about five minutes.
module="$(ls "$asan_build"/python/talvoro/talvoro*.so | head -n1)"
preload="$(ldd "$module" | awk '/libasan/ {a = $3} /libstdc\+\+/ {c = $3} END {print a, c}')"
python_asan_options="${asan_options/detect_leaks=1/detect_leaks=0}"
python_asan_options="${python_asan_options/:detect_stack_use_after_return=1/}"
pytest_suite "$asan_build" LD_PRELOAD="$preload" ASAN_OPTIONS="$python_asan_options" TALVORO_SANITIZER_PASS=1
stage "sanitizer pytest"

# The C++ tests left are what the run waits for now: at the run's own priority, as the sanitizer
# build above (run again from the start where the priority cannot be raised).
finish_background "$ctest_pid" "$ctest_log" ctest_run
ctest_status=$finish_status
background=()
cat "$ctest_log"
# A leak report fails its test already; this check keeps the verdict explicit whatever the exit
# status of the reporting program was.
if [ "$leaks_checked" -eq 1 ] && grep -q 'ERROR: LeakSanitizer' "$ctest_log"; then
  echo "[test] LeakSanitizer reported leaks in the C++ tests (see above)"
  exit 1
fi
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"
stage "sanitizer C++ tests"
