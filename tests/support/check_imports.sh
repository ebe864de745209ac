#!/usr/bin/env bash
# check_imports.sh FILE [DLL ...]: the program or DLL imports only system DLLs
# (zlib and the C++ runtime are linked in; msdmo.dll is the system's DMO
# runtime), and the DLLs named after it.
set -euo pipefail
file="$1"
shift
imports=$(i686-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
echo "imports: $(echo $imports)"
for lib in $imports; do
  case "$lib" in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|ole32.dll|oleaut32.dll|winmm.dll|msvcrt.dll|shell32.dll|msdmo.dll|api-ms-win-*) ;;
    *)
      allowed=no
      for extra in "$@"; do
        [ "$lib" = "${extra,,}" ] && allowed=yes
      done
      [ "$allowed" = yes ] || { echo "non-system import: $lib"; exit 1; }
      ;;
  esac
done
echo "system imports only"
