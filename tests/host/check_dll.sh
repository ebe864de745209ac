#!/usr/bin/env bash
# The DLL exports exactly the five entry points and imports only system DLLs.
set -euo pipefail
dll="$1"
exports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n "/\[Ordinal\/Name Pointer\] Table/,/^\s*$/p" | grep -E "^\s+\[" | awk "{print \$NF}" | sort)
expected=$(printf '%s\n' CreateAdapterHandler CreateVeskModule HasAdapterHandler VeskModuleInfo VeskModuleName | sort)
if [ "$exports" != "$expected" ]; then
  echo "exports differ:"; echo "$exports"; exit 1
fi
echo "5 exports"
bash "$(dirname "$0")/../support/check_imports.sh" "$dll"
