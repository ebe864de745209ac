#!/usr/bin/env bash
# check_rooms.sh ROOT KIT_LINKS: the bottom rooms include nothing above them
# (platform/ only itself; vesk/ only platform/; isolation/ only platform/; the plug-in kit only platform/
# and itself), and the kit links none of the adapter's libraries but the
# platform's (KIT_LINKS is its link interface, ';'-separated).
set -euo pipefail
root="$1"
links="$2"
status=0
check() {
  local room="$1" allowed="$2"
  local bad
  bad=$(cd "$root" && grep -rnE '^#include "[a-z_]+/' "$room" | grep -vE "#include \"($allowed)/" || true)
  if [ -n "$bad" ]; then
    echo "$room includes above its rooms ($allowed):"
    echo "$bad"
    status=1
  fi
}
check platform 'platform'
check vesk 'platform|vesk'
check plugins/kit 'platform|plugins/kit'
check isolation 'platform|isolation'
echo "kit links: $links"
IFS=';' read -ra libs <<<"$links"
for lib in "${libs[@]}"; do
  case "$lib" in
    ostrane_*|vesk_host|plugin_kit)
      [ "$lib" = ostrane_platform ] || { echo "the kit links $lib"; status=1; } ;;
  esac
done
[ $status = 0 ] && echo "rooms hold"
exit $status
