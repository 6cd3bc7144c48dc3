# Sourced by the scripts that drive the windowed program: a virtual display with a window manager,
# a private data directory and bridge log, and the waiting helpers they share.
# The caller sets "prog" and may set "bildschirm" (default 1600x1000x24) before sourcing.
source "$(dirname "${BASH_SOURCE[0]}")/virtuelle_anzeige.sh"

tmp="$(mktemp -d)"
# Ends the programs this script started and waits (at most 5 s) until they are gone: a program still
# shutting down would hold the participant ports after the check has given them back. The display
# goes last, so that no program loses it while it ends.
beende_gestartete() {
  local p pids
  pids="$(jobs -p | grep -vx "${anzeige_pid:-}")"
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null
    for _ in $(seq 1 50); do
      for p in $pids; do kill -0 "$p" 2>/dev/null && { sleep 0.1; continue 2; }; done
      pids=""
      break
    done
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  fi
  [ -n "${anzeige_pid:-}" ] && kill "$anzeige_pid" 2>/dev/null
  wait 2>/dev/null
}
trap 'beende_gestartete; rm -rf "$tmp"' EXIT
starte_anzeige "${bildschirm:-1600x1000x24}"
export XDG_DATA_HOME="$tmp/xdg"
export ZV_BRIDGE_LOG="$tmp/bridge.log"
touch "$ZV_BRIDGE_LOG"

# The window manager keeps its output in its log; one that ended is started again (at most five
# times), and the log says when.
verwalter_starts=0
starte_verwalter() {
  verwalter_starts=$((verwalter_starts + 1))
  echo "--- started ($(date +%T))" >>"$tmp/verwalter.log"
  matchbox-window-manager -use_titlebar no >>"$tmp/verwalter.log" 2>&1 &
  verwalter_pid=$!
}
starte_verwalter
# Whether the manager lists its clients; a manager that ended is started again.
verwalter_bereit() {
  wmctrl -l >/dev/null 2>&1 && return 0
  if ! kill -0 "$verwalter_pid" 2>/dev/null; then
    wait "$verwalter_pid" 2>/dev/null
    echo "--- ended with status $? ($(date +%T))" >>"$tmp/verwalter.log"
    [ "$verwalter_starts" -lt 5 ] && starte_verwalter
  fi
  return 1
}

fail() {
  echo "FAIL: $*"
  echo "--- bridge log"; cat "$ZV_BRIDGE_LOG"
  echo "--- stderr"; cat "$tmp/err" 2>/dev/null
  echo "--- window manager (started $verwalter_starts times)"; cat "$tmp/verwalter.log" 2>/dev/null
  echo "--- display"; cat "$tmp/xvfb.log" 2>/dev/null
  exit 1
}

# Waits (at most 60 s) until the command succeeds.
warte() {
  local what="$1"; shift
  for _ in $(seq 1 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  fail "timed out waiting for $what"
}
im_log() { grep -qF -- "$1" "$ZV_BRIDGE_LOG"; }

# wmctrl needs the manager's client list: on a busy machine it may not be there yet.
warte "the window manager" verwalter_bereit
