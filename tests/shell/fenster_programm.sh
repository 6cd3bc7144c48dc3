#!/usr/bin/env bash
# The windowed program under a virtual display: windows, bridge, instances, exit.
# Usage: fenster_programm.sh ZENTAVIO CASE   (CASE: ablauf | lehrer | seiten | datenbank | verwalter)
# "ablauf" drives the shell's own page (ZV_SHELL_PAGE), "lehrer" the teacher interface, "seiten" looks
# at the teacher interface's pixels in the real window and asks its page what it shows, "verwalter"
# ends the window manager under the checks and sees it come back.
# Runs on a virtual display of its own.
set -uo pipefail
prog="$1"
fall="$2"
source "$(dirname "$0")/../support/fenster_umgebung.sh"
daten="$XDG_DATA_HOME/com.drevanik.zentavio"
sichtbar() { xdotool search --onlyvisible --name "^$1\$"; }
vorhanden() { xdotool search --name "^$1\$"; }
nicht_sichtbar() { ! sichtbar "$1"; }

case "$fall" in
ablauf)
  ZV_SHELL_PAGE=1 "$prog" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  warte "the data directory" test -f "$daten/zentavio.db" -a -f "$daten/zentavio.lock"
  warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
  vorhanden "ZentaVio — Beamer" >/dev/null || fail "no beamer window"
  vorhanden "ZentaVio — Overlay" >/dev/null || fail "no overlay window"
  sichtbar "ZentaVio — Beamer" >/dev/null && fail "the beamer is shown at start"
  sichtbar "ZentaVio — Overlay" >/dev/null && fail "the overlay is shown at start"

  # The page asked app_version through the bridge, got the answer and said so.
  warte "the bridge round trip" im_log 'emit cockpit shell://version cockpit {"version":"1.22.0"}'
  im_log 'invoke cockpit app_version ok "1.22.0"' || fail "no app_version answer"

  # The page's focused button asks for the beamer.
  cockpit="$(sichtbar "ZentaVio — Cockpit" | head -1)"
  xdotool windowactivate --sync "$cockpit" >/dev/null 2>&1 || xdotool windowfocus --sync "$cockpit"
  for _ in $(seq 1 50); do
    im_log 'invoke cockpit beamer_set_visible ok null' && break
    xdotool key --clearmodifiers Return; sleep 0.5
  done
  warte "beamer_set_visible" im_log 'invoke cockpit beamer_set_visible ok null'
  warte "the beamer shown" sichtbar "ZentaVio — Beamer"
  im_log 'event beamer://visibility true' || fail "no visibility event"

  # Closing the beamer only hides it; every page hears of it.
  wmctrl -c "ZentaVio — Beamer"
  warte "the beamer hidden" nicht_sichtbar "ZentaVio — Beamer"
  warte "the event in the cockpit page" \
    im_log 'emit cockpit shell://echo cockpit {"event":"beamer://visibility","payload":false}'
  vorhanden "ZentaVio — Beamer" >/dev/null || fail "the beamer window was destroyed"
  kill -0 "$pid" || fail "the program ended when the beamer closed"

  # A native confirmation dialog, opened by the page's second button, answers the page.
  xdotool windowactivate --sync "$cockpit" >/dev/null 2>&1 || xdotool windowfocus --sync "$cockpit"
  xdotool key --clearmodifiers Tab; sleep 0.3
  for _ in $(seq 1 20); do
    sichtbar "ZentaVio — Frage" >/dev/null 2>&1 && break
    xdotool key --clearmodifiers Return; sleep 0.5
  done
  warte "the confirmation dialog" sichtbar "ZentaVio — Frage"
  frage="$(sichtbar "ZentaVio — Frage" | head -1)"
  xdotool windowactivate --sync "$frage" >/dev/null 2>&1 || xdotool windowfocus --sync "$frage"
  for _ in $(seq 1 20); do
    im_log 'invoke cockpit plugin:dialog|confirm ok' && break
    xdotool key --clearmodifiers Escape; sleep 0.5
  done
  # Escape dismisses it: not confirmed.
  warte "the dialog's answer" im_log 'invoke cockpit plugin:dialog|confirm ok false'

  # A second start with two exchange files hands them over and ends at once.
  echo x >"$tmp/eins.zvx"
  echo x >"$tmp/ZWEI.ZVX"
  timeout 30 "$prog" "$tmp/eins.zvx" "$tmp/ZWEI.ZVX" >/dev/null 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "the second instance ended with $rc"
  warte "the handed-over files" im_log 'emit cockpit shell://echo cockpit {"event":"datei-geoeffnet","payload":null}'
  [ -z "$(ls "$daten/postfach")" ] || fail "the mailbox was not emptied"

  # A second start without files opens its windows as usual.
  ZV_SHELL_PAGE=1 "$prog" >"$tmp/out2" 2>"$tmp/err2" &
  zweit=$!
  # (matchbox shows one application window at a time, so look for the window by process)
  warte "the second instance's cockpit" xdotool search --pid "$zweit" --name "^ZentaVio — Cockpit\$"
  zwei_seiten() { [ "$(grep -c 'emit cockpit shell://version' "$ZV_BRIDGE_LOG")" -ge 2 ]; }
  warte "the second instance's bridge" zwei_seiten
  kill "$zweit"; wait "$zweit" 2>/dev/null

  # Closing the cockpit ends the program after the checkpoint.
  wmctrl -c "ZentaVio — Cockpit"
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the program still runs after the cockpit closed"
  wait "$pid"
  rc=$?
  [ "$rc" = 0 ] || fail "exit status $rc after closing the cockpit"
  if [ -s "$daten/zentavio.db-wal" ]; then fail "the write-ahead log was not checkpointed"; fi
  ;;
lehrer)
  "$prog" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
  # The interface reports its language through the bridge and gets the answer.
  warte "the bridge round trip" im_log 'invoke cockpit ui_locale_set ok null'
  warte "the first collection of handed files" im_log 'invoke cockpit dateien_geoeffnet_abholen'
  echo x >"$tmp/eins.zvx"
  timeout 30 "$prog" "$tmp/eins.zvx" >/dev/null 2>&1 || fail "the second instance did not end with 0"
  # The backend's "datei-geoeffnet" reaches the page, which collects the files again.
  abgeholt_zweimal() { [ "$(grep -c 'invoke cockpit dateien_geoeffnet_abholen' "$ZV_BRIDGE_LOG")" -ge 2 ]; }
  warte "the page's answer to datei-geoeffnet" abgeholt_zweimal
  wmctrl -c "ZentaVio — Cockpit"
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the program still runs after the cockpit closed"
  wait "$pid"
  rc=$?
  [ "$rc" = 0 ] || fail "exit status $rc after closing the cockpit"
  if [ -s "$daten/zentavio.db-wal" ]; then fail "the write-ahead log was not checkpointed"; fi
  ;;
seiten)
  # The page answers through the evaluation probe by sending an event, which the bridge log shows.
  mkdir -m 700 "$tmp/probe"
  export ZV_EVAL_PROBE="$tmp/probe"
  probe() { printf '%s' "$1" >"$tmp/probe/run.js"; touch "$tmp/probe/trigger"; }
  "$prog" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
  warte "the interface" im_log 'invoke cockpit ui_locale_set ok null'
  cockpit="$(sichtbar "ZentaVio — Cockpit" | head -1)"

  # One pixel of the window as the screen shows it, as RRGGBB: below the page's few lines, right of
  # the navigation, where only the page's own background can be.
  punkt() {
    eval "$(xdotool getwindowgeometry --shell "$cockpit")"  # WIDTH and HEIGHT
    import -window "$cockpit" -crop "1x1+$((WIDTH - 40))+$((HEIGHT - 40))" +repage -depth 8 txt:- 2>/dev/null |
      grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr -d '#' | tr a-f A-F
  }
  fenster_grund=23272E  # what the window shows where a page paints nothing
  # The pixel is not the window's colour and each of its channels lies between $1 and $2.
  grund_ist() {
    local p c
    p="$(punkt)"
    [ -n "$p" ] && [ "$p" != "$fenster_grund" ] || return 1
    for c in "${p:0:2}" "${p:2:2}" "${p:4:2}"; do
      [ $((16#$c)) -ge "$1" ] && [ $((16#$c)) -le "$2" ] || return 1
    done
  }
  hell() { grund_ist 240 255; }
  dunkel() { grund_ist 0 39; }

  # Light is the look of a first start.
  for _ in $(seq 1 100); do hell && break; sleep 0.3; done
  hell || fail "in the light look the page shows #$(punkt) instead of its own light background (window: #$fenster_grund)"

  # The native bridge lists the commands; the toolbar offers no control whose command is unbound.
  warte "the command list" im_log 'invoke cockpit (commands) ok ['
  gebunden() {
    if grep -F 'invoke cockpit (commands) ok [' "$ZV_BRIDGE_LOG" |
      grep -qE "\"bound\":true,\"kind\":\"[a-z]+\",\"name\":\"$1\""; then echo true; else echo false; fi
  }
  zweit_gebunden="$(gebunden second_window_open)"
  beamer_gebunden="$(gebunden beamer_set_visible)"
  [ "$beamer_gebunden" = true ] || fail "beamer_set_visible is not listed as bound"
  probe "window.__zvBridgeApi.emit('probe://knoepfe', {zweitfenster: !!document.querySelector('[data-testid=second-window]'), beamer: !!document.querySelector('[data-testid=beamer-toggle]')})"
  warte "the page's answer" im_log 'emit cockpit probe://knoepfe'
  im_log "emit cockpit probe://knoepfe * {\"beamer\":$beamer_gebunden,\"zweitfenster\":$zweit_gebunden}" ||
    fail "the toolbar's controls do not follow the command list (beamer bound: $beamer_gebunden, second window bound: $zweit_gebunden)"

  # The dark look paints its own dark background too.
  probe "localStorage.setItem('zentavio.theme', 'dark'); location.reload()"
  for _ in $(seq 1 100); do dunkel && break; sleep 0.3; done
  dunkel || fail "in the dark look the page shows #$(punkt) instead of its own dark background (window: #$fenster_grund)"

  kill "$pid"; wait "$pid" 2>/dev/null
  ;;
datenbank)
  mkdir -p "$daten/zentavio.db"  # a folder where the database file belongs
  "$prog" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  warte "the error dialog" sichtbar "ZentaVio"
  grep -q "^Datenbank konnte nicht geöffnet werden: " "$tmp/err" || fail "no message on stderr"
  vorhanden "ZentaVio — Cockpit" >/dev/null && fail "a window was created"
  dialog="$(sichtbar "ZentaVio" | head -1)"
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || xdotool windowfocus --sync "$dialog"
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool key --clearmodifiers Return; sleep 0.5
  done
  kill -0 "$pid" 2>/dev/null && fail "the dialog did not end the program"
  wait "$pid"
  rc=$?
  [ "$rc" = 1 ] || fail "exit status $rc instead of 1"
  ;;
verwalter)
  # A window manager that ends is started again, and its log says so; the program then gets its
  # windows managed as before.
  kill "$verwalter_pid"
  # Until the signal has ended it, the old manager still answers: only a gone one counts.
  verwalter_fort() { case "$(ps -o stat= -p "$verwalter_pid" 2>/dev/null)" in "" | Z*) return 0 ;; esac; return 1; }
  warte "the window manager to end" verwalter_fort
  warte "the window manager started again" verwalter_bereit
  [ "$verwalter_starts" = 2 ] || fail "the manager was started $verwalter_starts times"
  grep -q "^--- ended with status" "$tmp/verwalter.log" || fail "the log does not say that the manager ended"
  ZV_SHELL_PAGE=1 "$prog" >"$tmp/out" 2>"$tmp/err" &
  warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
  ;;
*) echo "unknown case $fall"; exit 2 ;;
esac
echo PASS
