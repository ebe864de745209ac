#!/usr/bin/env bash
# Runs the naming check of .clang-tidy over the tree (not part of the tests).
# clang reads the mingw build's compile database with its own mingw target and
# the cross compiler's C++ headers. Arguments go to run-clang-tidy (for
# example -fix to apply the renames it proposes). clang refuses the tests' JSON
# reader type (a vector of pairs of the type itself, which GCC takes): the three
# files that include tests/cli/json_reader.h report that error.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
GXX=i686-w64-mingw32-g++-posix

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw32-toolchain.cmake" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mkdir -p "$BUILD/tidy"
# The cross compiler's C++ and system header folders, in its search order.
INCLUDES=$(echo | $GXX -std=c++20 -E -x c++ - -v 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | sed '1d;$d' | grep -v '/include-fixed$\|/12-posix/include$')
python3 - "$BUILD" $INCLUDES <<'PY'
import json, os, shlex, sys
build, includes = sys.argv[1], sys.argv[2:]
entries = []
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    args = shlex.split(e["command"])
    out = ["clang++", "--target=i686-w64-mingw32", "-nostdinc++"]
    for i in includes:
        out += ["-isystem", os.path.normpath(i)]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a.startswith("@"):  # a response file of include folders
            out += shlex.split(open(os.path.join(e["directory"], a[1:])).read())
        elif a != "-mfpmath=sse":
            out.append(a)
    entries.append({"directory": e["directory"], "file": e["file"], "arguments": out})
json.dump(entries, open(os.path.join(build, "tidy", "compile_commands.json"), "w"), indent=1)
PY
run-clang-tidy-14 -p "$BUILD/tidy" -quiet "$@" \
  "$ROOT/(platform|framework|graph|module|catalogue|host|vesk|plugins|tools|bench|tests)/"
