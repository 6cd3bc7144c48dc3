#!/usr/bin/env bash
# The courses, evaluations, manual and settings pages and the live cockpit of a running session in the
# real program window (GTK + WebKitGTK) under a virtual display, as a teacher sees them: German at
# 1280x800 and English at 1920x1080. Keeps one PNG per page in OUTDIR and fails when a page does not
# open, scrolls sideways or shows a text key instead of its text.
# Usage: seiten_fenster.sh ZENTAVIO OUTDIR [SIZE LOCALE]
set -uo pipefail
source "$(dirname "$0")/../support/fenster_cockpit.sh" "$@"

# A course of three, a topic with questions and a playlist; the interface language; then a reload.
ladungen="$(grep -c 'invoke cockpit ui_locale_set ok' "$ZV_BRIDGE_LOG")"
probe angelegt "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const ch = (...t) => t.map((text_md, i) => ({ id: 'c' + (i + 1), text_md }))
  const course = await api.invoke('course_create', { name: 'Physik 1', semester: 'WS 2026', description: '' })
  for (const name of ['Ada Lovelace', 'Alan Turing', 'Grace Hopper'])
    await api.invoke('participant_add', { courseId: course, name, email: name.split(' ')[0].toLowerCase() + '@example.org' })
  const topic = await api.invoke('topic_create', { parentId: null, name: 'Mechanik' })
  const ids = []
  for (const [qtype, title, body_md, options] of [
    ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: ch('Paris', 'Lyon', 'Nizza'), correct: ['c1'] }],
    ['open', 'Meinung', 'Was hat dich heute überrascht?', { max_len: 300 }],
    ['scale', 'Zufriedenheit', 'Wie zufrieden bist du?', { min: 1, max: 5, label_min: 'gar nicht', label_max: 'sehr' }],
  ])
    ids.push(await api.invoke('question_create', { input: { topic_id: topic, qtype, title, body_md, options_json: JSON.stringify(options) } }))
  const playlist = await api.invoke('playlist_create', { name: 'Stunde 1' })
  await api.invoke('playlist_add_questions', { playlistId: playlist, questionIds: ids })
  localStorage.setItem('zentavio.locale', '$sprache')
  localStorage.setItem('content.lang', '$sprache')
  localStorage.setItem('onboarding.done', '1')
  localStorage.setItem('pv.ids', JSON.stringify({ ids, playlist }))
  tell('angelegt', { ok: true })
  await new Promise((r) => setTimeout(r, 500))
  location.reload()
})().catch((e) => tell('angelegt', { error: String(e) }))"
antwort angelegt | grep -q '"ok":true' || fail "nothing was stored: $(antwort angelegt)"
neu_geladen() { [ "$(grep -c 'invoke cockpit ui_locale_set ok' "$ZV_BRIDGE_LOG")" -gt "$ladungen" ]; }
warte "the reloaded interface" neu_geladen

befund='const page = document.querySelector("[data-page=" + seite + "]")
const keys = page ? (page.innerText.match(/\b(courses|settings|archive|stats|manual|live|handout|fern|qa|common)\.[A-Za-z][A-Za-z0-9_.]+/g) || []) : []
const payload = { open: !!page, sideways: document.documentElement.scrollWidth > window.innerWidth + 1, keys, lang: document.documentElement.lang }'

aufnahme() {
  sleep 2  # transitions, lazy chunks and the first answers of the backend
  # A starting session opens the projector window over the cockpit: bring the cockpit back to the front.
  wmctrl -i -a "$cockpit" 2>/dev/null || xdotool windowactivate "$cockpit" 2>/dev/null
  sleep 1
  import -window root "$ausgabe/seite-$sprache-$groesse-$1.png" 2>/dev/null || fail "no screenshot of $1"
}
pruefe() {
  local name="$1" a
  a="$(antwort "seite-$name")"
  echo "$sprache $groesse $name: $a"
  echo "$a" | grep -q '"open":true' || fail "$name: the page did not open"
  echo "$a" | grep -q '"sideways":false' || fail "$name: the page scrolls sideways"
  echo "$a" | grep -q '"keys":\[\]' || fail "$name: text keys shown instead of texts"
}
zeige() {
  local name="$1" route="$2" seite="$3" vorher="${4:-}"
  probe "seite-$name" "$helfer
;(async () => {
  const seite = '$seite'
  $vorher
  // A page that has just reloaded may still take its first route after this one: go again until it shows.
  await until(() => {
    const shown = document.querySelector('[data-page=$seite]')
    if (!shown && !location.hash.startsWith('#$route')) location.hash = '#$route'
    return shown
  })
  await new Promise((r) => setTimeout(r, 1500))
  $befund
  tell('seite-$name', payload)
})().catch((e) => tell('seite-$name', { error: String(e) }))"
  aufnahme "$name"
  pruefe "$name"
}

zeige kurse /cockpit/courses CoursesPage
zeige auswertung /cockpit/archive ArchivePage
zeige handbuch /cockpit/manual HandbuchPage
zeige einstellungen /cockpit/settings SettingsPage
zeige live /cockpit/live SessionLivePage "const api = window.__zvBridgeApi
  const { ids, playlist } = JSON.parse(localStorage.getItem('pv.ids'))
  await api.invoke('session_prepare', { joinMode: 'anonymous', questionIds: ids, playlistId: playlist, questionLang: '$sprache' })"

kill "$pid"; wait "$pid" 2>/dev/null
echo "PASS $sprache $groesse"
