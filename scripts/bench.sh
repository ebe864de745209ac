#!/usr/bin/env bash
# Builds everything and runs the benchmarks under Wine; the table goes to the
# console and the rows to $BUILD/bench/results.tsv. Row names given as
# arguments run only those rows (by prefix).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}

"$ROOT/scripts/build.sh"

source "$ROOT/scripts/winenv.sh"
wine_env_start
mkdir -p "$BUILD/bench"
rm -f "$BUILD/bench/results.tsv"
wine "$BUILD/bin/ostrane_bench.exe" "$@"
test -s "$BUILD/bench/results.tsv"
echo "wrote $BUILD/bench/results.tsv"
