#!/usr/bin/env bash
# The main job: builds everything, registers the example plug-ins in a private
# Wine prefix, lists the catalogue, runs a test signal through each plug-in
# with the command-line host, measures what each did, and saves the echo's
# editor as a picture. Everything goes to $BUILD/demo/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}

"$ROOT/scripts/build.sh" ostrane_cli ostrane_measure QuorvelGainPan QuorvelEcho QuorvelTremolo

source "$ROOT/scripts/winenv.sh"
wine_env_start

BIN="$BUILD/bin"
DEMO="$BUILD/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO"

# Windows paths for the programs running under Wine (Z: is the root).
win() { printf 'Z:%s' "${1//\//\\}"; }
ostrane() { wine "$BIN/ostrane.exe" "$@"; }
measure() { wine "$BIN/ostrane_measure.exe" "$@"; }

examples=(QuorvelGainPan QuorvelEcho QuorvelTremolo)
# The prefix is shared with the tests: the examples do not stay registered.
unregister() {
  for dll in "${examples[@]}"; do
    wine regsvr32 /s /u "$(win "$BIN/$dll.dll")" || true
  done
}
trap 'unregister; wine_env_stop' EXIT

summary="$DEMO/summary.txt"
say() { echo "$*" | tee -a "$summary"; }

echo "== registering the example plug-ins"
for dll in "${examples[@]}"; do
  wine regsvr32 /s "$(win "$BIN/$dll.dll")"
  echo "registered $dll.dll"
done

echo "== the catalogue"
ostrane list | tee "$DEMO/list.txt"

echo "== the test signal"
measure signal "$(win "$DEMO/signal.wav")"
echo "signal.wav: a 20 ms noise burst, then a 440 Hz tone at -12 dBFS from 1 s to 3 s; 4 s, stereo, 24-bit"

: >"$summary"
say "ostrane demo: $(date -u '+%Y-%m-%d %H:%M UTC')"
say "catalogue: $(grep -c '{' "$DEMO/list.txt") plug-ins"
run() {  # plug-in, output name, measure
  local plugin=$1 out=$2 what=$3
  echo "== $plugin"
  ostrane process --plugin "$plugin" "$(win "$DEMO/signal.wav")" "$(win "$DEMO/$out")" | tee "$DEMO/$out.log"
  local result
  if result=$(measure "$what" "$(win "$DEMO/signal.wav")" "$(win "$DEMO/$out")"); then
    say "$plugin -> $out: ${result//$'\r'/}"
  else
    say "$plugin -> $out: FAILED: ${result//$'\r'/}"
    failed=1
  fi
}
failed=0
run "Quorvel Gain Pan" gain_pan.wav gain
run "Quorvel Echo" echo.wav echo
run "Quorvel Tremolo" tremolo.wav tremolo

echo "== the echo's settings and editor"
ostrane preset save --plugin "Quorvel Echo" "$(win "$DEMO/echo.preset")"
ostrane editor --plugin "Quorvel Echo" --screenshot "$(win "$DEMO/echo_editor.png")"
say "Quorvel Echo settings: echo.preset ($(stat -c %s "$DEMO/echo.preset") bytes); editor: echo_editor.png"

echo
echo "== summary ($summary)"
cat "$summary"
echo "results in $DEMO"
exit $failed
