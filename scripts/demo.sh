#!/usr/bin/env bash
# Sets everything up, builds, and runs the demonstration.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALVORO_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" >/dev/null
PYTHONPATH="$build/python" exec "${PYTHON:-python3}" "$root/demo/demo.py"
