#!/usr/bin/env bash
# Checks the includes between the modules of core/src against their layering
# (scripts/check_layers.py), sets everything up, builds, and runs the whole test suite: the C++
# tests (GoogleTest through CTest), then the Python tests (pytest) against the freshly built module.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALVORO_BUILD_DIR:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
"${PYTHON:-python3}" "$root/scripts/check_layers.py"
"$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j"$jobs")
if [ -d "$build/python/talvoro" ] && [ -d "$root/tests" ]; then
  cd "$root"
  PYTHONPATH="$build/python" "${PYTHON:-python3}" -m pytest -q -p no:cacheprovider tests
fi
