#!/usr/bin/env bash
# The main job: builds everything, registers the example plug-ins in a private
# Wine prefix, lists the catalogue (and what it left out, and why), runs a test
# signal through each plug-in with the command-line host, drawing a picture of
# each run, measures what each did, runs the example DMO again with parameters
# set on the command line, runs the echo again isolated (in a plug-in server of
# its own), runs the three filters as one chain and as a batch, and saves the
# echo's and the equaliser's editors as pictures.
# Everything goes to $BUILD/demo/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}

"$ROOT/scripts/build.sh" ostrane_cli ostrane_measure QuorvelGainPan QuorvelEcho QuorvelTremolo QuorvelParamEq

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

# Three filters and one DirectX Media Object (the equaliser).
examples=(QuorvelGainPan QuorvelEcho QuorvelTremolo QuorvelParamEq)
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
ostrane list --why | tee "$DEMO/list.txt"
ostrane list --json >"$DEMO/list.json"

echo "== the test signal"
measure signal "$(win "$DEMO/signal.wav")"
echo "signal.wav: a 20 ms noise burst, then a 440 Hz tone at -12 dBFS from 1 s to 3 s; 4 s, stereo, 24-bit"

: >"$summary"
say "ostrane demo: $(date -u '+%Y-%m-%d %H:%M UTC')"
say "catalogue: $(grep -c '"index"' "$DEMO/list.json") plug-ins; $(grep -c '^  [^ ]' "$DEMO/list.txt") filters left out (list.txt says why)"
run() {  # plug-in, output name, measure, options for process (--param ...)
  local plugin=$1 out=$2 what=$3
  shift 3
  echo "== $plugin $*"
  ostrane info --plugin "$plugin" --json >"$DEMO/${out%.wav}.json"
  ostrane process --plugin "$plugin" "$@" --plot "$(win "$DEMO/${out%.wav}.png")" \
    "$(win "$DEMO/signal.wav")" "$(win "$DEMO/$out")" | tee "$DEMO/$out.log"
  local result
  if result=$(measure "$what" "$(win "$DEMO/signal.wav")" "$(win "$DEMO/$out")"); then
    say "$plugin${*:+ $*} -> $out, ${out%.wav}.png: ${result//$'\r'/}"
  else
    say "$plugin -> $out: FAILED: ${result//$'\r'/}"
    failed=1
  fi
}
failed=0
run "Quorvel Gain Pan" gain_pan.wav gain
run "Quorvel Echo" echo.wav echo
run "Quorvel Tremolo" tremolo.wav tremolo
run "Quorvel Parametric EQ" param_eq.wav eq
say "Quorvel Parametric EQ is a DMO: $(grep -o 'road=dmo[^"\\]*' "$DEMO/param_eq.json" | head -1)"

echo "== the example DMO's parameters, set on the command line"
ostrane info --plugin "Quorvel Parametric EQ" | tee "$DEMO/param_eq.txt"
# Its band moved to the tone's 440 Hz and lifted by 9 dB: the tone comes out 9 dB louder.
run "Quorvel Parametric EQ" param_eq_440.wav eq --param Center=440 --param Gain=9

echo "== Quorvel Echo isolated: in a plug-in server of its own"
ostrane process --isolate --plugin "Quorvel Echo" \
  "$(win "$DEMO/signal.wav")" "$(win "$DEMO/echo_isolated.wav")" 2>&1 | tee "$DEMO/echo_isolated.wav.log"
server=$(grep -o 'isolated=yes server=[0-9]*' "$DEMO/echo_isolated.wav.log" | head -1 | cut -d= -f3 || true)
if [ -n "$server" ] && cmp -s "$DEMO/echo.wav" "$DEMO/echo_isolated.wav"; then
  say "Quorvel Echo isolated (plug-in server, process $server) -> echo_isolated.wav: the same bytes as in process"
else
  say "Quorvel Echo isolated -> echo_isolated.wav: FAILED (${server:+server $server, }not the same bytes as in process, or not isolated)"
  failed=1
fi

echo "== the three as one chain, and as a batch"
ostrane process --plugin "Quorvel Gain Pan" --plugin "Quorvel Echo" --plugin "Quorvel Tremolo" \
  --plot "$(win "$DEMO/chain.png")" "$(win "$DEMO/signal.wav")" "$(win "$DEMO/chain.wav")" | tee "$DEMO/chain.wav.log"
say "chain Gain Pan > Echo > Tremolo -> chain.wav, chain.png"
ostrane process --plugin "Quorvel Echo" --out-dir "$(win "$DEMO/batch")" \
  "$(win "$DEMO/signal.wav")" "$(win "$DEMO/gain_pan.wav")" "$(win "$DEMO/tremolo.wav")" | tee "$DEMO/batch.log"
say "batch through Quorvel Echo -> batch/: $(ls "$DEMO/batch" | tr '\n' ' ')"

echo "== the echo's settings and editor"
ostrane preset save --plugin "Quorvel Echo" "$(win "$DEMO/echo.preset")"
ostrane editor --plugin "Quorvel Echo" --screenshot "$(win "$DEMO/echo_editor.png")"
say "Quorvel Echo settings: echo.preset ($(stat -c %s "$DEMO/echo.preset") bytes); editor: echo_editor.png"
ostrane editor --isolate --plugin "Quorvel Echo" --screenshot "$(win "$DEMO/echo_editor_isolated.png")" 2>&1 |
  tee "$DEMO/echo_editor_isolated.log"
server=$(grep -o 'isolated=yes server=[0-9]*' "$DEMO/echo_editor_isolated.log" | head -1 | cut -d= -f3 || true)
if [ -n "$server" ] && [ -s "$DEMO/echo_editor_isolated.png" ]; then
  say "Quorvel Echo's page isolated (plug-in server, process $server, its page in a window of the server's over the host's) -> echo_editor_isolated.png"
else
  say "Quorvel Echo's page isolated -> echo_editor_isolated.png: FAILED (not isolated, or no picture)"
  failed=1
fi
ostrane preset save --plugin "Quorvel Parametric EQ" "$(win "$DEMO/param_eq.preset")"
ostrane editor --plugin "Quorvel Parametric EQ" --screenshot "$(win "$DEMO/param_eq_editor.png")"
say "Quorvel Parametric EQ settings: param_eq.preset ($(stat -c %s "$DEMO/param_eq.preset") bytes); editor: param_eq_editor.png"

echo
echo "== summary ($summary)"
cat "$summary"
echo "results in $DEMO"
exit $failed
