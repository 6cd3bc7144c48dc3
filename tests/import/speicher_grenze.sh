#!/usr/bin/env bash
# The backend under an address-space limit for the whole process (prlimit --as, as ulimit -v sets
# it): the question statistics over a large lesson and a large question import either answer or
# fail with "Nicht genug Arbeitsspeicher", store nothing half, and the program goes on. The limits
# lie a little above what the idle backend takes, measured first.
# Usage: speicher_grenze.sh ZENTAVIO-TESTHOST
set -uo pipefail
host="$1"
tmp="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; cat "$tmp/host.err" 2>/dev/null; exit 1; }

# Starts the backend on a copy of the prepared data (under `prlimit --as=BYTES` when given); "pid"
# and "port", or an empty port when it could not start.
starten() {
  rm -rf "$tmp/daten" && cp -r "$tmp/basis" "$tmp/daten"
  : >"$tmp/host.out"
  ${1:+prlimit --as=$1} "$host" --data-dir "$tmp/daten" --locale de --participant-ports 0 >"$tmp/host.out" 2>"$tmp/host.err" &
  pid=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/host.out")"
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
}
aufruf() { curl -s -m 120 -X POST -H 'content-type: application/json' --data "$2" "http://127.0.0.1:$port/invoke/$1"; }
fragen() { sqlite3 "$tmp/daten/zentavio.db" "SELECT count(*) FROM questions"; }
beenden() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }

# 9000 questions with long stems, and a past lesson in which 30 participants answered each. Under
# the tightest limits an import four times as large: the memory set aside for a shortage serves
# the smaller one whole.
python3 - "$tmp/import.json" "$tmp/import_gross.json" <<'PY'
import json, sys
for path, count in ((sys.argv[1], 9000), (sys.argv[2], 36000)):
    text = "".join("::F%d:: Welche Antwort passt zur Frage %d? %s {=richtig ~falsch ~auch falsch}\n\n" % (i, i, "x" * 300)
                   for i in range(count))
    json.dump({"topicId": None, "format": "gift", "text": text}, open(path, "w"))
PY
mkdir -p "$tmp/basis"
starten
[ -n "$port" ] || fail "the backend did not start"
[ "$(aufruf import_commit "@$tmp/import.json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["created"])')" = 9000 ] ||
  fail "the preparing import"
beenden
sqlite3 "$tmp/daten/zentavio.db" "
  INSERT INTO sessions (join_mode, join_code, started_at, ended_at)
    VALUES ('anonymous', '424242', '2026-12-01 10:00:00', '2026-12-01 11:30:00');
  CREATE TEMP TABLE s AS SELECT last_insert_rowid() AS id;
  INSERT INTO session_questions (session_id, question_id, round, opened_at, closed_at, sort_order)
    SELECT s.id, q.id, 1, '2026-12-01 10:05:00', '2026-12-01 10:06:00', q.id FROM questions q, s;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
  INSERT INTO session_participants (session_id, display_label, client_id, joined_at)
    SELECT s.id, 'Gast ' || i, 'geraet-' || i, '2026-12-01 10:01:00' FROM s, n;
  INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)
    SELECT sq.id, sp.id, '{\"choice\":\"c1\"}', '2026-12-01 10:05:30', 12.5
      FROM s JOIN session_questions sq ON sq.session_id = s.id JOIN session_participants sp ON sp.session_id = s.id;
  PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null || fail "the past lesson was not stored"
rm -rf "$tmp/basis" && cp -r "$tmp/daten" "$tmp/basis"

starten
[ -n "$port" ] || fail "the backend did not start on the prepared data"
ruhe="$(awk '/^VmSize:/ { print $2 }' "/proc/$pid/status")"
[ -n "$ruhe" ] && [ "$ruhe" -gt 0 ] || fail "no address space read for the idle backend"
beenden
echo "the idle backend takes $((ruhe / 1024)) MiB of address space"

# What the answer on standard input is: "ok", "speicher" (the program's message) or anything else
# as it came.
art() {
  python3 -c '
import json, sys
text = sys.stdin.read()
try:
    a = json.loads(text)
except ValueError:
    print("unreadable: " + text[:200]); sys.exit()
if isinstance(a, dict) and set(a) == {"code", "message"}:
    print("speicher" if a["message"] == "Nicht genug Arbeitsspeicher" else "refused: " + a["message"])
else:
    print("ok")'
}

abgelehnt=0
for mehr in 200 60 40 25 15 5; do
  datei=import.json anzahl=9000
  [ "$mehr" -le 15 ] && datei=import_gross.json anzahl=36000
  grenze=$(((ruhe + mehr * 1024) * 1024))
  starten "$grenze"
  if [ -z "$port" ]; then
    echo "+$mehr MiB: the backend does not start under this limit"
    beenden
    continue
  fi
  statistik="$(aufruf stats_questions '{"filter":{}}' | art)"
  vorher="$(fragen)"
  import="$(aufruf import_commit "@$tmp/$datei" | art)"
  nachher="$(fragen)"
  kill -0 "$pid" 2>/dev/null || fail "+$mehr MiB: the backend ended (statistics: $statistik, import: $import)"
  beenden
  echo "+$mehr MiB: statistics $statistik, import $import, questions $vorher -> $nachher"
  for a in "$statistik" "$import"; do
    [ "$a" = ok ] || [ "$a" = speicher ] || fail "+$mehr MiB: an answer other than success or the memory message: $a"
    [ "$a" = speicher ] && abgelehnt=$((abgelehnt + 1))
  done
  if [ "$import" = ok ]; then erwartet=$((vorher + anzahl)); else erwartet="$vorher"; fi
  [ "$nachher" = "$erwartet" ] || fail "+$mehr MiB: the import answered $import and the questions went from $vorher to $nachher"
done
[ "$abgelehnt" -gt 0 ] || fail "no limit was tight enough to refuse"
echo PASS
