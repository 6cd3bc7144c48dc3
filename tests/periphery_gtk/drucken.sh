#!/usr/bin/env bash
# Printing in the windowed program under a virtual display: the print probe has the cockpit page
# save a document as PDF (print_window_pdf) and report through export_list_csv into status.txt;
# further runs call print_window_pdf directly, where no dialog may open, and print_window, whose
# dialog must open.
# Usage: drucken.sh ZENTAVIO
set -uo pipefail
prog="$1"
source "$(dirname "$0")/../support/fenster_umgebung.sh"
mkdir -m 700 "$tmp/druck" "$tmp/auswertung"
export ZV_PRINT_PROBE="$tmp/druck"
export ZV_EVAL_PROBE="$tmp/auswertung"
ist_pdf() { [ "$(head -c 5 "$1" 2>/dev/null)" = "%PDF-" ]; }
# Visible windows other than those shown before the first print are dialogs.
sichtbare() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort; }
fremde_fenster() {
  local id
  for id in $(comm -13 "$tmp/vorher" <(sichtbare)); do xdotool getwindowname "$id" 2>/dev/null || echo "$id"; done
}
keine_dialoge() { local f; f="$(fremde_fenster)"; [ -z "$f" ] || fail "a window opened: $f"; }

"$prog" >"$tmp/out" 2>"$tmp/err" &
pid=$!
warte "the interface" im_log 'invoke cockpit ui_locale_set ok null'
sleep 1
sichtbare >"$tmp/vorher"

# The print probe: the document through the interface's print pipeline into out.pdf.
printf '%s' '<h2>Blatt</h2><p>Grüße aus dem Drucktest</p>' >"$tmp/druck/doc.html"
touch "$tmp/druck/trigger"
warte "out.pdf" ist_pdf "$tmp/druck/out.pdf"
keine_dialoge
warte "status.txt" test -f "$tmp/druck/status.txt"
[ "$(cat "$tmp/druck/status.txt")" = "ok" ] || fail "status.txt holds: $(cat "$tmp/druck/status.txt")"
im_log 'invoke cockpit print_window_pdf ok null' || fail "print_window_pdf was not answered null"

# The command directly, to a path with spaces and umlauts.
ziel="$tmp/mit Leerzeichen/Übersicht.pdf"
mkdir -p "$tmp/mit Leerzeichen"
printf '%s' "window.__zvBridgeApi.invoke('print_window_pdf', {path: $(printf '%s' "$ziel" | node -e 'process.stdout.write(JSON.stringify(require("fs").readFileSync(0, "utf8")))')})" \
  >"$tmp/auswertung/run.js"
touch "$tmp/auswertung/trigger"
warte "the second PDF" ist_pdf "$ziel"
warte "the evaluation's status" test -f "$tmp/auswertung/status.txt"
[ "$(cat "$tmp/auswertung/status.txt")" = "ok: null" ] || fail "status: $(cat "$tmp/auswertung/status.txt")"
keine_dialoge

# A path into a missing folder: the failure comes back to the page; no file, no dialog.
printf '%s' "window.__zvBridgeApi.invoke('print_window_pdf', {path: 'relativ/ohne/ordner.pdf'})" >"$tmp/auswertung/run.js"
rm -f "$tmp/auswertung/status.txt"
touch "$tmp/auswertung/trigger"
warte "the third status" test -f "$tmp/auswertung/status.txt"
case "$(cat "$tmp/auswertung/status.txt")" in
  "Fehler: Cannot print: "* | "Fehler: Drucken nicht möglich: "*) ;;
  *) fail "missing folder, status: $(cat "$tmp/auswertung/status.txt")" ;;
esac
kill -0 "$pid" 2>/dev/null || fail "the program ended"
keine_dialoge

# print_window opens the print dialog (which the check above would have seen); Escape cancels it
# and the page gets its answer.
printf '%s' "window.__zvBridgeApi.invoke('print_window')" >"$tmp/auswertung/run.js"
rm -f "$tmp/auswertung/status.txt"
touch "$tmp/auswertung/trigger"
ein_dialog() { [ -n "$(fremde_fenster)" ]; }
warte "the print dialog" ein_dialog
for _ in $(seq 1 20); do
  [ -f "$tmp/auswertung/status.txt" ] && break
  xdotool key --clearmodifiers Escape; sleep 0.5
done
warte "the answer after the dialog" test -f "$tmp/auswertung/status.txt"
[ "$(cat "$tmp/auswertung/status.txt")" = "ok: null" ] || fail "print_window status: $(cat "$tmp/auswertung/status.txt")"

kill "$pid"; wait "$pid" 2>/dev/null
echo PASS
