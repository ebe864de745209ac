#!/usr/bin/env bash
# Configures and builds the tree in $BUILD (default: build/), installing what
# is missing first. Targets given as arguments build only those.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw32-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$BUILD" -j"$JOBS" --target "$@"
else
  cmake --build "$BUILD" -j"$JOBS"
fi
