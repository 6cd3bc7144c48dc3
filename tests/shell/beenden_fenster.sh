#!/usr/bin/env bash
# The windowed program ended by a termination signal (the desktop's logout, kill, Ctrl-C) as by
# closing its cockpit: under a virtual display with the local HTTP API switched on.
# Usage: beenden_fenster.sh ZENTAVIO CASE   (CASE: befehl | lektion | startfehler | neustart)
# "befehl": SIGTERM while a large question import runs and a large API table is being read: the
# import finishes and its answer reaches the page, the database holds exactly what it says, the API
# caller gets its whole 200 answer, the program ends with 0.
# "lektion": SIGTERM, SIGINT and SIGHUP each during a running lesson: the lesson's row is ended.
# "startfehler": SIGTERM while the start's error dialog (a loop of its own) is open: the program
# ends within a few seconds, as a failed start (1).
# "neustart": the program's own restart leaves no browser engine process of the first start behind.
set -uo pipefail
prog="$1"
fall="$2"
source "$(dirname "$0")/../support/fenster_umgebung.sh"
source "$(dirname "$0")/../support/fenster_probe.sh"
daten="$XDG_DATA_HOME/com.drevanik.zentavio"
db="$daten/zentavio.db"

starten() {
  # The log keeps the lines of earlier starts: wait for this start's own.
  local geladen
  geladen="$(grep -c 'invoke cockpit ui_locale_set ok null' "$ZV_BRIDGE_LOG")"
  "$prog" >>"$tmp/out" 2>>"$tmp/err" &
  pid=$!
  warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
  neu_geladen() { [ "$(grep -c 'invoke cockpit ui_locale_set ok null' "$ZV_BRIDGE_LOG")" -gt "$geladen" ]; }
  warte "the interface" neu_geladen
}

# Sends the signal and waits (at most 120 s) until the program has ended; its exit status in "rc".
beenden_mit() {
  kill "-$1" "$pid"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the program still runs 120 s after SIG$1"
  wait "$pid"
  rc=$?
}

# GIFT text of N single-choice questions whose texts carry a long stem, made in the page.
gift='const gift = (prefix, n) => Array.from({ length: n }, (_, i) => "::" + prefix + " " + i + ":: " + "Welche Antwort stimmt? ".repeat(40) + i + " {=richtig ~falsch ~daneben ~vorbei}").join("\n\n")'

case "$fall" in
befehl)
  starten
  probe vorbereitet "$helfer
$gift
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const topic = await api.invoke('topic_create', { parentId: null, name: 'Bestand' })
  const first = await api.invoke('import_commit', { topicId: topic, format: 'gift', text: gift('Alt', 4000), source: 'alt.gift' })
  const { schluessel } = await api.invoke('api_schluessel_neu', { tage: 1 })
  const status = await api.invoke('api_set', { wahl: { aktiv: true, im_netz: false, anonym: false, nutzer_anonym: true, beispiele: false, mindestgroesse: false, rundung: 'keine' } })
  tell('vorbereitet', { topic, created: first.created, schluessel, basis: status.adressen[0], laeuft: status.laeuft })
})().catch((e) => tell('vorbereitet', { error: String(e) }))"
  vorbereitet="$(antwort vorbereitet)"
  wert() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$vorbereitet" "$1"; }
  [ "$(wert laeuft)" = True ] || fail "the API does not run: $vorbereitet"
  [ "$(wert created)" = 4000 ] || fail "the first import: $vorbereitet"
  topic="$(wert topic)"
  # A past lesson that asked every one of them of five participants, so that the API's table of its
  # answers is large.
  sqlite3 "$db" "PRAGMA busy_timeout = 10000;
    INSERT INTO sessions (join_mode, join_code, started_at, ended_at)
      VALUES ('anonymous', '424242', '2026-12-01 10:00:00', '2026-12-01 11:30:00');
    CREATE TEMP TABLE s AS SELECT last_insert_rowid() AS id;
    INSERT INTO session_questions (session_id, question_id, round, opened_at, closed_at, sort_order)
      SELECT s.id, q.id, 1, '2026-12-01 10:05:00', '2026-12-01 10:06:00', q.id FROM questions q, s
       WHERE q.topic_id = $topic;
    INSERT INTO session_participants (session_id, display_label, client_id, joined_at)
      SELECT s.id, 'Gast ' || n, 'geraet-' || n, '2026-12-01 10:01:00' FROM s,
             (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5);
    INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)
      SELECT sq.id, sp.id, '{\"choice\":\"c1\"}', '2026-12-01 10:05:30', 12.5
        FROM s JOIN session_questions sq ON sq.session_id = s.id JOIN session_participants sp ON sp.session_id = s.id;" ||
    fail "the past lesson was not stored"
  sitzung="$(sqlite3 "$db" "SELECT id FROM sessions WHERE join_code = '424242'")"

  # A slow reader (a small receive buffer emptied every 100 ms) keeps the table's answer in flight
  # for about 13 s; it marks its first bytes, then writes the status, the body's length and
  # Content-Length.
  python3 - "$(wert basis)/antworten?format=csv&session_id=$sitzung" "$(wert schluessel)" "$tmp/antworten.csv" \
    "$tmp/leser.erste" >"$tmp/leser" 2>&1 <<'PY' &
import socket, sys, time, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
s.connect((url.hostname, url.port))
s.sendall(f"GET {url.path}?{url.query} HTTP/1.1\r\nHost: {url.netloc}\r\nAuthorization: Bearer {sys.argv[2]}\r\n\r\n".encode())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    if not data:
        open(sys.argv[4], "w").close()
    data += chunk
    time.sleep(0.1)
head, _, body = data.partition(b"\r\n\r\n")
lines = head.decode().split("\r\n")
length = next((l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("content-length:")), "")
open(sys.argv[3], "wb").write(body)
print(lines[0].split(" ")[1], len(body), length)
PY
  leser=$!
  erste_bytes() { [ -e "$tmp/leser.erste" ]; }
  warte "the API's first bytes" erste_bytes

  # The page starts the import; the signal follows as soon as the program has taken the call, so
  # that it arrives while the import runs however fast the machine is.
  probe los "$helfer
$gift
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const text = gift('Neu', 10000)
  api.emit('probe://los', { laenge: text.length })  // sent before the import's call, not after
  const r = await api.invoke('import_commit', { topicId: $topic, format: 'gift', text, source: 'neu.gift' })
  tell('importiert', r)
})().catch((e) => tell('importiert', { error: String(e) }))"
  # The first import took a call of its own.
  zweiter_aufruf() { [ "$(grep -c '^call cockpit import_commit$' "$ZV_BRIDGE_LOG")" -ge 2 ]; }
  for _ in $(seq 1 600); do zweiter_aufruf && break; sleep 0.05; done
  zweiter_aufruf || fail "the program did not take the import's call"

  im_log 'invoke cockpit import_commit ok {"created":10000' && fail "the import ended before the signal: make it larger"
  kill -0 "$leser" 2>/dev/null || fail "the API's answer ended before the signal: $(cat "$tmp/leser")"
  signal_zeit=$SECONDS
  beenden_mit TERM
  [ "$rc" = 0 ] || fail "exit status $rc after SIGTERM"
  echo "the program ended $((SECONDS - signal_zeit)) s after SIGTERM"

  # The import's answer reached the page's bridge, and the database holds what it says.
  zeile="$(grep -F 'invoke cockpit import_commit ' "$ZV_BRIDGE_LOG" | tail -1)"
  erstellt="$(printf '%s' "$zeile" | sed -n 's/^invoke cockpit import_commit ok {"created":\([0-9]*\).*/\1/p')"
  [ -n "$erstellt" ] || fail "the import gave no answer: $zeile"
  gespeichert="$(sqlite3 "$db" "SELECT count(*) FROM questions WHERE topic_id = $topic")"
  [ "$gespeichert" = "$((4000 + erstellt))" ] ||
    fail "the import answered $erstellt new questions, the database holds $gespeichert in the topic (4000 before)"
  [ "$erstellt" = 10000 ] || fail "the import answered $erstellt instead of 10000: $zeile"

  # The API caller got its whole answer.
  wait "$leser"
  read -r status groesse laenge <"$tmp/leser"
  [ "$status" = 200 ] || fail "the API answered: $(cat "$tmp/leser")"
  [ -n "$laenge" ] && [ "$groesse" = "$laenge" ] || fail "the API's answer has $groesse of $laenge bytes"
  zeilen="$(python3 -c 'import csv,sys; print(sum(1 for _ in csv.reader(open(sys.argv[1], newline=""))))' "$tmp/antworten.csv")"
  [ "$zeilen" = 20001 ] || fail "the API's table has $zeilen rows instead of a header and 20000 answers"
  echo "import answered $erstellt, stored $gespeichert; API table $groesse bytes, $zeilen rows"
  ;;
lektion)
  for signal in TERM INT HUP; do
    starten
    probe "lektion-$signal" "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const topic = await api.invoke('topic_create', { parentId: null, name: 'Stunde $signal' })
  const q = await api.invoke('question_create', { input: { topic_id: topic, qtype: 'mc_single', title: 'Frage', body_md: 'Welche?', options_json: JSON.stringify({ choices: [{ id: 'c1', text_md: 'Ja' }, { id: 'c2', text_md: 'Nein' }], correct: ['c1'] }) } })
  const join = await api.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [q] })
  const current = await api.invoke('session_current')
  tell('lektion-$signal', { code: join.code, session: current && (current.session_id ?? current.sessionId ?? current.id) })
})().catch((e) => tell('lektion-$signal', { error: String(e) }))"
    laufend="$(antwort "lektion-$signal" | sed -n 's/.*"session":\([0-9]*\).*/\1/p')"
    [ -n "$laufend" ] || fail "no lesson started before SIG$signal: $(antwort "lektion-$signal")"
    [ "$(sqlite3 "$db" "SELECT count(*) FROM sessions WHERE id = $laufend AND ended_at IS NULL")" = 1 ] ||
      fail "the lesson $laufend is not running in the database before SIG$signal"
    beenden_mit "$signal"
    [ "$rc" = 0 ] || fail "exit status $rc after SIG$signal"
    offen="$(sqlite3 "$db" "SELECT count(*) FROM sessions WHERE id = $laufend AND ended_at IS NULL")"
    [ "$offen" = 0 ] || fail "after SIG$signal the lesson $laufend is still running in the database"
    if [ -s "$db-wal" ]; then fail "the write-ahead log was not checkpointed after SIG$signal"; fi
    echo "SIG$signal: lesson $laufend ended, exit 0"
  done
  ;;
startfehler)
  # A database kept here before and gone now stops the start with a dialog.
  mkdir -p "$daten"
  rm -f "$db"
  touch "$daten/datenbank-vorhanden.txt"
  "$prog" >>"$tmp/out" 2>>"$tmp/err" &
  pid=$!
  warte "the start's error dialog" sichtbar "ZentaVio"
  kill -TERM "$pid"
  for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "the program still runs 6 s after SIGTERM in the error dialog"; }
  wait "$pid"
  rc=$?
  [ "$rc" = 1 ] || fail "exit status $rc after SIGTERM in the start's error dialog"
  [ -e "$db" ] && fail "the ended start made a database"
  echo "SIGTERM in the error dialog: ended, exit 1"
  ;;
neustart)
  # The program's own restart (after a data folder change) replaces the process: the browser
  # engine's processes of the first start are ended and waited for, none stays behind as a zombie.
  starten
  vorher="$(pgrep -P "$pid" | sort)"
  [ -n "$vorher" ] || fail "the first start has no browser engine processes"
  probe neustart "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  tell('neustart', { ok: true })
  setTimeout(() => api.invoke('datenordner_neustart'), 500)
})().catch((e) => tell('neustart', { error: String(e) }))"
  antwort neustart | grep -q '"ok":true' || fail "the restart was not asked for: $(antwort neustart)"
  geladen="$(grep -c 'invoke cockpit ui_locale_set ok null' "$ZV_BRIDGE_LOG")"
  neu_geladen() { [ "$(grep -c 'invoke cockpit ui_locale_set ok null' "$ZV_BRIDGE_LOG")" -gt "$geladen" ]; }
  warte "the restarted interface" neu_geladen
  kill -0 "$pid" 2>/dev/null || fail "the program did not restart in its own process"
  zombies="$(ps -o pid=,stat= --ppid "$pid" | awk '$2 ~ /^Z/ { print $1 }')"
  [ -z "$zombies" ] || fail "zombies after the restart: $zombies"
  for alt in $vorher; do
    [ -d "/proc/$alt" ] && [ "$(ps -o ppid= -p "$alt" | tr -d ' ')" = "$pid" ] &&
      fail "a browser engine process of the first start ($alt) is still a child after the restart"
  done
  [ -n "$(pgrep -P "$pid")" ] || fail "the restarted program has no browser engine processes"
  beenden_mit TERM
  [ "$rc" = 0 ] || fail "exit status $rc after SIGTERM of the restarted program"
  echo "restart: $(echo $vorher | wc -w) engine processes of the first start ended, none left as zombie"
  ;;
*) echo "unknown case $fall"; exit 2 ;;
esac
echo PASS
