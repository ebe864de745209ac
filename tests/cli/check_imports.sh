#!/usr/bin/env bash
# A program imports only system DLLs: zlib and the C++ runtime are linked in.
set -euo pipefail
imports=$(i686-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
echo "imports: $(echo $imports)"
for lib in $imports; do
  case "$lib" in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|ole32.dll|oleaut32.dll|winmm.dll|msvcrt.dll|shell32.dll|comctl32.dll|api-ms-win-*) ;;
    *) echo "non-system import: $lib"; exit 1 ;;
  esac
done
echo "system imports only"
