#!/usr/bin/env bash
# The DLL exports exactly the five entry points and imports only system DLLs.
set -euo pipefail
dll="$1"
dump=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(echo "$dump" | sed -n "/\[Ordinal\/Name Pointer\] Table/,/^\s*$/p" | grep -E "^\s+\[" | awk "{print \$NF}" | sort)
expected=$(printf '%s\n' CreateAdapterHandler CreateVeskModule HasAdapterHandler VeskModuleInfo VeskModuleName | sort)
if [ "$exports" != "$expected" ]; then
  echo "exports differ:"; echo "$exports"; exit 1
fi
imports=$(echo "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
echo "imports: $(echo $imports)"
for lib in $imports; do
  case "$lib" in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|ole32.dll|oleaut32.dll|winmm.dll|msvcrt.dll|shell32.dll|api-ms-win-*) ;;
    *) echo "non-system import: $lib"; exit 1 ;;
  esac
done
echo "5 exports, system imports only"
