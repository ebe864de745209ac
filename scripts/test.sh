#!/usr/bin/env bash
# Builds everything and runs every test under Wine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

"$ROOT/scripts/build.sh"

source "$ROOT/scripts/winenv.sh"
wine_env_start
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" "$@"
