#!/usr/bin/env bash
# The hand-over between colleagues and the overlay in the real program window under a virtual
# display, as a teacher sees them: the program hands a topic tree with the baton into an exchange
# folder, a colleague's installation (the test host on its own data folder) takes it, changes it and
# hands it back; the program's start page offers the package and shows the take-over preview with
# the collision of a local change. Then a session starts from the start page and the overlay is
# stepped from the live cockpit. Keeps one PNG per view in OUTDIR and fails when a view does not open
# or shows a text key instead of its text.
# Usage: uebergabe_fenster.sh ZENTAVIO TESTHOST OUTDIR [SIZE LOCALE]
set -uo pipefail
prog="$1"
testhost="$2"
ausgabe="$3"
mkdir -p "$ausgabe"
if [ $# -lt 5 ]; then
  rc=0
  "$0" "$prog" "$testhost" "$ausgabe" 1280x800 de || rc=1
  "$0" "$prog" "$testhost" "$ausgabe" 1280x800 en || rc=1
  [ "$rc" = 0 ] && echo PASS
  exit "$rc"
fi
groesse="$4"
sprache="$5"
bildschirm="${groesse}x24"
source "$(dirname "$0")/../support/fenster_umgebung.sh"
source "$(dirname "$0")/../support/fenster_probe.sh"

austausch="$tmp/austausch"
mkdir -p "$austausch" "$tmp/kollegin"

"$prog" >"$tmp/out" 2>"$tmp/err" &
pid=$!
warte "the cockpit window" sichtbar "ZentaVio — Cockpit"
warte "the interface" im_log 'invoke cockpit ui_locale_set ok null'

# The colleague's installation.
"$testhost" --data-dir "$tmp/kollegin" --locale "$sprache" >"$tmp/host.out" 2>"$tmp/host.err" &
host_url() { sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$tmp/host.out" | tail -1; }
host_bereit() { [ -n "$(host_url)" ]; }
warte "the colleague's installation" host_bereit
kollegin() {
  local name="$1" args="$2" out
  out="$(curl -sf -X POST -H 'Content-Type: application/json' --data "$args" "$(host_url)/invoke/$name")" || fail "$name at the colleague's: $out"
  echo "$out"
}
kollegin austausch_ordner_set "{\"pfad\":\"$austausch\"}" >/dev/null

schluessel='const keys = (document.body.innerText.match(/\b(stab|overlayCtl|people|merk|poolExtra|plExtra|common|pool|start|live)\.[A-Za-z0-9_.]+/g) || [])'

aufnahme() {
  sleep 1.5  # transitions
  import -window root "$ausgabe/$1-$sprache.png" 2>/dev/null || fail "no screenshot of $1"
}

# A topic with three questions, the exchange folder, the interface language; then the topics page.
ladungen="$(grep -c 'invoke cockpit ui_locale_set ok' "$ZV_BRIDGE_LOG")"
probe angelegt "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  await api.invoke('austausch_ordner_set', { pfad: '$austausch' })
  const topic = await api.invoke('topic_create', { parentId: null, name: 'Bruchrechnen' })
  const ch = (...t) => t.map((text_md, i) => ({ id: 'c' + (i + 1), text_md }))
  for (const title of ['Kürzen', 'Erweitern', 'Vergleichen'])
    await api.invoke('question_create', { input: { topic_id: topic, qtype: 'mc_single', title, body_md: title + ': welche Antwort stimmt?', options_json: JSON.stringify({ choices: ch('1/2', '2/4', '3/4'), correct: ['c1'] }) } })
  localStorage.setItem('zentavio.locale', '$sprache')
  localStorage.setItem('content.lang', '$sprache')
  localStorage.setItem('pool.selectedTopic', String(topic))
  localStorage.setItem('conn.mode', 'wifi')
  localStorage.setItem('onboarding.done', '1')
  // The overlay lies over the cockpit here, so that its switch shows beside it; the session speaks the interface language.
  localStorage.setItem('session.beamerOnStart', '0')
  localStorage.setItem('playlists.questionLang', '$sprache')
  tell('angelegt', { ok: true, topic })
  await new Promise((r) => setTimeout(r, 500))
  location.hash = '#/cockpit/pool'
  location.reload()
})().catch((e) => tell('angelegt', { error: String(e) }))"
antwort angelegt | grep -q '"ok":true' || fail "nothing stored: $(antwort angelegt)"
topic="$(antwort angelegt | sed 's/.*"topic":\([0-9]*\).*/\1/')"
neu_geladen() {
  awk -v n="$ladungen" '/invoke cockpit ui_locale_set ok/ { c++ } c > n && /invoke cockpit question_search ok/ { f = 1 } END { exit !f }' "$ZV_BRIDGE_LOG"
}
warte "the reloaded topics page" neu_geladen

# The hand-over dialog, opened from the topic's menu as the teacher does, with a colleague's name.
probe dialog "$helfer
;(async () => {
  const menu = await until(() => document.querySelector('[data-testid=topic-menu-$topic]'))
  menu.click()
  const item = await until(() => document.querySelector('.q-menu [data-testid=topic-act-hand-over]'))
  item.click()
  const input = await until(() => document.querySelector('[data-testid=stab-hand-over] input[data-testid=stab-partner]'))
  input.value = 'Bea Berger'
  input.dispatchEvent(new Event('input', { bubbles: true }))
  await until(() => document.querySelector('[data-testid=stab-hand-over] [data-testid=stab-state-text]'))
  await new Promise((r) => setTimeout(r, 600))
  $schluessel
  tell('dialog', { open: true, keys })
})()"
echo "$sprache hand-over dialog: $(antwort dialog)"
antwort dialog | grep -q '"keys":\[\]' || fail "hand-over dialog shows text keys: $(antwort dialog)"
aufnahme uebergabe-dialog

probe gesendet "$helfer
;(async () => {
  document.querySelector('[data-testid=stab-hand-over] [data-testid=stab-send]').click()
  await until(() => !document.querySelector('[data-testid=stab-hand-over]'))
  tell('gesendet', { ok: true })
})()"
paket="$(ls "$austausch"/*.zvx | head -1)"
[ -f "$paket" ] || fail "no package in the exchange folder"

# The colleague takes the tree, changes a question and hands it back with the baton.
kollegin transfer_import "{\"path\":\"$paket\"}" >/dev/null
ktopic="$(kollegin topics_tree '{}' | jq '.[] | select(.name == "Bruchrechnen") | .id')"
kfrage="$(kollegin question_search "{\"filter\":{\"query\":\"\",\"topic_id\":$ktopic}}" | jq '.[] | select(.title == "Kürzen") | .id')"
eingabe="$(kollegin question_get "{\"id\":$kfrage}" | jq '{topic_id, qtype, title: "Kürzen (Beas Fassung)", body_md, options_json, solution_md}')"
kollegin question_update "{\"id\":$kfrage,\"input\":$eingabe}" >/dev/null
kollegin question_create "{\"input\":{\"topic_id\":$ktopic,\"qtype\":\"open\",\"title\":\"Brüche im Alltag\",\"body_md\":\"Wo begegnen dir Brüche?\",\"options_json\":\"{}\"}}" >/dev/null
sleep 1.1  # change times count to the second
# Meanwhile the teacher here changes the same question.
probe lokal "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const list = await api.invoke('question_search', { filter: { query: '', topic_id: $topic } })
  const q = await api.invoke('question_get', { id: list.find((x) => x.title === 'Kürzen').id })
  await api.invoke('question_update', { id: q.id, input: { topic_id: q.topic_id, qtype: q.qtype, title: 'Kürzen (meine Fassung)', body_md: q.body_md, options_json: q.options_json, solution_md: q.solution_md } })
  tell('lokal', { ok: true })
})().catch((e) => tell('lokal', { error: String(e) }))"
kollegin staffelstab_weitergeben "{\"art\":\"topic\",\"id\":$ktopic,\"partner\":\"Ada\",\"stab\":true}" >/dev/null
# A package is listed once its last change is 5 s old.
touch -d '1 minute ago' "$austausch"/*.zvx

# The start page offers the colleague's package; taking it shows the preview.
probe vorschau "$helfer
;(async () => {
  location.hash = '#/cockpit'
  const take = await until(() => document.querySelector('[data-testid=start-package-take]'))
  take.click()
  const dlg = await until(() => document.querySelector('[data-testid=stab-take-over] [data-testid=stab-conflict-local]'))
  await new Promise((r) => setTimeout(r, 600))
  $schluessel
  tell('vorschau', { open: !!dlg, conflicts: document.querySelectorAll('[data-testid=stab-conflict-local]').length, keys })
})()"
echo "$sprache take-over preview: $(antwort vorschau)"
antwort vorschau | grep -q '"open":true' || fail "no take-over preview: $(antwort vorschau)"
antwort vorschau | grep -q '"keys":\[\]' || fail "take-over preview shows text keys: $(antwort vorschau)"
aufnahme uebernahme-vorschau

probe uebernommen "$helfer
;(async () => {
  document.querySelector('[data-testid=stab-take-over] [data-choice=behalten]').click()
  await new Promise((r) => setTimeout(r, 200))
  document.querySelector('[data-testid=stab-take-over] [data-testid=stab-take]').click()
  await until(() => !document.querySelector('[data-testid=stab-take-over]') && location.hash.includes('/cockpit/pool'))
  tell('uebernommen', { ok: true })
})()"

# A session from the start page; the live cockpit steps the overlay through its modes.
probe live "$helfer
;(async () => {
  location.hash = '#/cockpit'
  const btn = await until(() => document.querySelector('[data-testid=start-spontan]:not([disabled])'))
  btn.click()
  await until(() => location.hash.includes('/cockpit/live') && document.querySelector('[data-testid=live-overlay]'))
  tell('live', { ok: true })
})()"
warte "the overlay's activation" im_log 'invoke cockpit overlay_aktivieren ok'
for modus in klein gross; do
  probe "overlay-$modus" "$helfer
;(async () => {
  const ctl = await until(() => document.querySelector('[data-testid=live-overlay]'))
  ctl.querySelector('.q-btn').click()
  await until(() => ctl.getAttribute('data-modus') === '$modus')
  $schluessel
  tell('overlay-$modus', { modus: ctl.getAttribute('data-modus'), keys })
})()"
  echo "$sprache overlay: $(antwort "overlay-$modus")"
  warte "the overlay window" sichtbar "ZentaVio — Overlay"
  # The large frame loads its mirror of the projector.
  [ "$modus" = gross ] && sleep 6 || sleep 2
  aufnahme "overlay-$modus"
done

kill "$pid"; wait "$pid" 2>/dev/null
echo PASS
