#!/usr/bin/env bash
# Configures and builds talvoro in build/ (Ninja, ccache), after the set-up step.
# Usage: scripts/build.sh [extra CMake arguments]
# Builds every target, or only those named in TALVORO_BUILD_TARGETS (space-separated), on
# TALVORO_JOBS parallel jobs (one per core unless set).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$("$root/scripts/setup.sh" | tail -n1)"
build="${TALVORO_BUILD_DIR:-$root/build}"
export CCACHE_BASEDIR="$root"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVORO_DEPS_PREFIX="$prefix" \
        -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" "$@" >/dev/null
fi
targets=()
for t in ${TALVORO_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"${TALVORO_JOBS:-$(nproc 2>/dev/null || echo 2)}" ${targets[@]+"${targets[@]}"}
