# Sourced by the test, demo and bench scripts: a private Wine prefix inside the
# build tree, its own persistent wineserver and its own Xvfb display.
# Call wine_env_start after setting BUILD; everything is stopped on exit.

: "${BUILD:?set BUILD to the build folder before sourcing winenv.sh}"
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

_xvfb_pid=""

wine_env_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$_xvfb_pid" ]; then
    kill "$_xvfb_pid" 2>/dev/null || true
    wait "$_xvfb_pid" 2>/dev/null || true
    _xvfb_pid=""
  fi
}

wine_env_start() {
  trap wine_env_stop EXIT
  trap 'exit 130' INT TERM
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  _xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: making a private prefix in $WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
  else
    # Start the prefix's services here, detached from our output: otherwise the
    # first test starts them and they keep its output pipe open, so ctest waits.
    wineboot </dev/null >/dev/null 2>&1
  fi
}
