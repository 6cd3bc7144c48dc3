# Sourced by the scripts that need a display of their own, after "tmp" is set. starte_anzeige SIZE
# starts a virtual X server, exports DISPLAY and sets "anzeige_pid". The server picks a free display
# number itself and names it once it takes connections: xvfb-run's own pick raced with displays that
# other checks started at the same moment, and a window manager started then found no display.
starte_anzeige() {
  # No key repeats: on a loaded machine a key's release may come late enough for the server to repeat
  # it ("2,5" typed became "2,5555555"), and no check holds a key on purpose.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -ardelay 60000 3>"$tmp/anzeige" >"$tmp/xvfb.log" 2>&1 &
  anzeige_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$tmp/anzeige" ] && break
    kill -0 "$anzeige_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$tmp/anzeige" ] || { echo "FAIL: no virtual display: $(cat "$tmp/xvfb.log")"; exit 1; }
  export DISPLAY=":$(head -1 "$tmp/anzeige")"
  unset XAUTHORITY
}
