# Sourced with the check's arguments by the window checks that look into the cockpit, one size and
# language per run: without SIZE and LOCALE the check runs itself for German at 1280x800 and English at
# 1920x1080; with them it starts the virtual display and the program, waits for the cockpit window
# ($cockpit, the program $pid) and its interface, and gives the probe into its page.
# Usage: source .../fenster_cockpit.sh ZENTAVIO OUTDIR [SIZE LOCALE]
prog="$1"
ausgabe="$2"
mkdir -p "$ausgabe"
if [ $# -lt 4 ]; then
  rc=0
  "$0" "$prog" "$ausgabe" 1280x800 de || rc=1
  "$0" "$prog" "$ausgabe" 1920x1080 en || rc=1
  [ "$rc" = 0 ] && echo PASS
  exit "$rc"
fi
groesse="$3"
sprache="$4"
bildschirm="${groesse}x24"
source "$(dirname "${BASH_SOURCE[0]}")/fenster_umgebung.sh"
source "$(dirname "${BASH_SOURCE[0]}")/fenster_probe.sh"

"$prog" >"$tmp/out" 2>"$tmp/err" &
pid=$!
warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
warte "the interface" im_log 'invoke cockpit ui_locale_set ok null'
cockpit="$(sichtbar "ZentaVio — Cockpit" | head -1)"
