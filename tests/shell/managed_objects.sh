#!/usr/bin/env bash
# Both hosts run one start-up: the windowed program's managed objects (from its bridge log) equal
# the test host's (GET /managed), and the overlay answers through the test host.
# Usage: managed_objects.sh ZENTAVIO TESTHOST
set -uo pipefail
prog="$1"
host="$2"
source "$(dirname "$0")/../support/virtuelle_anzeige.sh"
tmp="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$tmp"' EXIT
starte_anzeige 1280x800x24
fail() { echo "FAIL: $*"; exit 1; }

export XDG_DATA_HOME="$tmp/xdg"
export ZV_BRIDGE_LOG="$tmp/bridge.log"
ZV_SHELL_PAGE=1 "$prog" >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 1 300); do grep -q '^managed' "$ZV_BRIDGE_LOG" 2>/dev/null && break; sleep 0.2; done
fenster="$(grep -m1 '^managed' "$ZV_BRIDGE_LOG")" || { cat "$tmp/err"; fail "the windowed program reported no managed objects"; }
kill "$pid"; wait "$pid" 2>/dev/null

"$host" --data-dir "$tmp/host" >"$tmp/host.out" 2>"$tmp/host.err" &
for _ in $(seq 1 300); do grep -q '^listening on ' "$tmp/host.out" && break; sleep 0.1; done
url="$(sed -n 's/^listening on //p' "$tmp/host.out" | head -1)"
[ -n "$url" ] || fail "the test host did not start: $(cat "$tmp/host.err")"
testhost="managed $(curl -sf "$url/managed" | tr -d '[]"' | tr ',' ' ')"

[ "$fenster" = "$testhost" ] || fail "windowed program: '$fenster', test host: '$testhost'"
case " $fenster " in *" ov "*) ;; *) fail "no overlay among the managed objects: $fenster" ;; esac

stand="$(curl -s -X POST "$url/invoke/overlay_stand" -d '{}')"
echo "$stand" | grep -q '"modus"' || fail "overlay_stand through the test host answered: $stand"
echo "ok: $fenster"
