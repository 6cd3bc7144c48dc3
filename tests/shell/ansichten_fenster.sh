#!/usr/bin/env bash
# What a teacher types, sees and projects, in the real program window (GTK + WebKitGTK) under a
# virtual display: German at 1280x800 and English at 1920x1080.
# - The question editor's number fields typed on the keyboard: "2,5" stores 2.5 (read back with
#   question_get), a fraction in a whole-number field is refused with its message and stores nothing.
# - The first-session assistant's four steps.
# - The projector without a session, then a session of a course with three devices: the cockpit's
#   result bars and submissions matrix, a revealed cloze, hotspot marks and a word cloud on the
#   projector and in the cockpit's mirror of it; numeric answers in the cockpit's answer feed.
# - The evaluations with the question types chart, the settings' sample sets, the navigation.
# Keeps one PNG per view in OUTDIR and fails when a view does not open, scrolls sideways, shows an
# internal key, type tag or raw gap markup, cuts a navigation label or a chart name, or lets a
# navigation tooltip cover the page title.
# Usage: ansichten_fenster.sh ZENTAVIO OUTDIR [SIZE LOCALE]
set -uo pipefail
source "$(dirname "$0")/../support/fenster_cockpit.sh" "$@"
geraete_js="$(cd "$(dirname "$0")/../support" && pwd)/geraete.mjs"
vorne() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || wmctrl -i -a "$1" 2>/dev/null; }

# A course of three, a topic with questions of many types (a picture for the hotspot), and a
# playlist of five of them; the interface language; then a reload.
ladungen="$(grep -c 'invoke cockpit ui_locale_set ok' "$ZV_BRIDGE_LOG")"
png="$(convert -size 320x200 xc:'#2e7d32' -fill '#f9a825' -draw 'rectangle 80,50 240,150' png:- | base64 -w0)"
probe angelegt "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const ch = (...t) => t.map((text_md, i) => ({ id: 'c' + (i + 1), text_md }))
  const stored = await api.invoke('media_store', { dataBase64: '$png', mime: 'image/png' })
  const image = typeof stored === 'string' ? (stored.startsWith('media/') ? stored : 'media/' + stored) : 'media/' + (stored.name ?? stored.file ?? stored.ref)
  const course = await api.invoke('course_create', { name: 'Physik 1', semester: 'WS 2026', description: '' })
  const members = []
  for (const name of ['Ada Lovelace', 'Alan Turing', 'Grace Hopper'])
    members.push({ name, participantId: await api.invoke('participant_add', { courseId: course, name, email: name.split(' ')[0].toLowerCase() + '@example.org' }) })
  const topic = await api.invoke('topic_create', { parentId: null, name: 'Mechanik' })
  const ids = []
  for (const [qtype, title, body_md, options] of [
    ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: ch('Paris', 'Lyon', 'Nizza'), correct: ['c1'] }],
    ['cloze', 'Lückentext', 'Rom ist {{gleich|ebenso~größer als~kleiner als}} groß wie {{Mailand}}.', {}],
    ['hotspot', 'Bildklick', 'Klicken Sie auf das gelbe Feld.', { image, alt: 'Gelbes Feld auf Grün', regions: [{ x: 0.25, y: 0.25, w: 0.5, h: 0.5 }] }],
    ['wordcloud', 'Sommer', 'Woran denken Sie beim Sommer?', { max_words: 3 }],
    ['numeric', 'Fallbeschleunigung', 'Wie groß ist g in m/s²?', { answer: 9.81, tolerance: 0.1 }],
    ['scale', 'Zufriedenheit', 'Wie zufrieden sind Sie?', { min: 1, max: 5, label_min: 'gar nicht', label_max: 'sehr' }],
    ['estimate', 'Schätzung', 'Wie viele Studierende hat die Hochschule?', { reference: 12000 }],
    ['mc_multi', 'Primzahlen', 'Welche Zahlen sind Primzahlen?', { choices: ch('2', '4', '7'), correct: ['c1', 'c3'] }],
    ['poll', 'Umfrage', 'Kaffee oder Tee?', { choices: ch('Kaffee', 'Tee') }],
  ])
    ids.push(await api.invoke('question_create', { input: { topic_id: topic, qtype, title, body_md, options_json: JSON.stringify(options), solution_md: 'Lösung zu ' + title } }))
  const playlist = await api.invoke('playlist_create', { name: 'Stunde 1' })
  await api.invoke('playlist_add_questions', { playlistId: playlist, questionIds: ids.slice(0, 5) })
  localStorage.setItem('zentavio.locale', '$sprache')
  localStorage.setItem('content.lang', '$sprache')
  localStorage.setItem('onboarding.done', '1')
  localStorage.setItem('conn.mode', 'wifi')
  localStorage.setItem('playlists.questionLang', '$sprache')
  localStorage.setItem('pool.selectedTopic', String(topic))
  localStorage.setItem('av.seed', JSON.stringify({ course, members, topic, playlist }))
  tell('angelegt', { ok: true, members })
  await new Promise((r) => setTimeout(r, 500))
  location.hash = '#/cockpit/pool'
  location.reload()
})().catch((e) => tell('angelegt', { error: String(e) }))"
antwort angelegt | grep -q '"ok":true' || fail "nothing was stored: $(antwort angelegt)"
mitglieder="$(antwort angelegt | jq -c '.members')"
neu_geladen() {
  awk -v n="$ladungen" '/invoke cockpit ui_locale_set ok/ { c++ } c > n && /invoke cockpit question_search ok/ { f = 1 } END { exit !f }' "$ZV_BRIDGE_LOG"
}
warte "the reloaded pool page" neu_geladen

# What a view shows, in the page and in the projector mirror's frame: internal keys, type tags, set
# keys and gap markup in the visible text; sideways scrolling; cut navigation labels; a navigation
# tooltip over the page title; slanted chart names that start left of their chart.
pruefer='const RAW = {
  de: ["mc_single", "mc_multi", "open", "poll", "poll_multi", "numeric", "estimate", "order", "matching", "cloze", "scale", "wordcloud", "hotspot", "ranking", "budget", "ideas", "grid", "formula", "info", "einstieg", "fragetypen", "standard"],
  en: ["mc_single", "mc_multi", "poll_multi", "wordcloud", "einstieg", "fragetypen"],
}
const GROUPS = ["nav", "navTip", "common", "pool", "qeditor", "pl", "setup", "live", "beamer", "stats", "archive", "courses", "settings", "conn", "start", "ersteFrage", "assistent", "hilfe", "numberField", "sampleSet", "overlay", "manual", "layout", "qview"]
const shownText = (doc) => {
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT)
  const out = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement
    if (!el || el.closest("code, pre, script, style, [hidden], .q-field__native") || !el.checkVisibility?.()) continue
    out.push(n.textContent)
  }
  return out.join("\n")
}
const rawBits = (text, lang) => {
  const found = []
  for (const tag of RAW[lang]) if (new RegExp("(^|[^\\p{L}\\d_@./-])" + tag + "(?![\\p{L}\\d_@./-])", "u").test(text)) found.push(tag)
  for (const m of text.matchAll(new RegExp("\\b(?:" + GROUPS.join("|") + ")\\.[a-z][A-Za-z0-9]*(?:\\.[A-Za-z0-9]+)*", "g"))) found.push(m[0])
  if (/„“|""|“”/.test(text)) found.push("empty quotes")
  if (/⟦|\{\{/.test(text)) found.push("gap markup")
  return found
}
const befund = (lang) => {
  const mirror = document.querySelector("[data-testid=steer-mirror] iframe")?.contentDocument
  const cut = [...document.querySelectorAll("[data-testid=nav] .q-item__label, [data-testid=nav] .q-item__section--main")]
    .filter((el) => el.checkVisibility() && el.scrollWidth > el.clientWidth + 1).map((el) => el.innerText.trim())
  const title = document.querySelector("[data-testid=area-title]")?.getBoundingClientRect()
  const covered = !!title && [...document.querySelectorAll(".q-tooltip")].some((tip) => {
    const r = tip.getBoundingClientRect()
    return tip.checkVisibility() && r.left < title.right && r.right > title.left && r.top < title.bottom && r.bottom > title.top
  })
  const chartCut = [...document.querySelectorAll("[data-chart] svg")].flatMap((svg) => {
    const left = svg.getBoundingClientRect().left
    return [...svg.querySelectorAll("[data-slanted]")].filter((t) => t.getBoundingClientRect().left < left - 1).map((t) => t.textContent)
  })
  return {
    raw: rawBits(shownText(document), lang),
    mirrorRaw: mirror?.body ? rawBits(shownText(mirror), lang) : [],
    sideways: document.documentElement.scrollWidth > window.innerWidth + 1,
    cut, covered, chartCut,
    lang: document.documentElement.lang,
  }
}'

# The screen as it is; the projector window is brought to the front for the projector's views.
aufnahme() {
  local name="$1" fenster="${2:-$cockpit}"
  sleep 1.5  # transitions and lazy chunks
  vorne "$fenster"
  sleep 1
  import -window root "$ausgabe/ansicht-$sprache-$groesse-$name.png" 2>/dev/null || fail "no screenshot of $name"
  [ "$fenster" = "$cockpit" ] || vorne "$cockpit"
}
pruefe() {
  local name="$1" a
  a="$(antwort "$name")"
  echo "$sprache $groesse $name: $a"
  echo "$a" | grep -q '"error"' && fail "$name: $a"
  echo "$a" | jq -e '.raw == [] and .mirrorRaw == []' >/dev/null || fail "$name: internal keys or markup on screen"
  echo "$a" | jq -e '.sideways == false' >/dev/null || fail "$name: the page scrolls sideways"
  echo "$a" | jq -e '.cut == [] and .covered == false' >/dev/null || fail "$name: the navigation is cut or covers the title"
  echo "$a" | jq -e '.chartCut == []' >/dev/null || fail "$name: chart names cut at the left"
}
# Runs a step in the page, tells back what the view shows, takes its screenshot and checks it.
ansicht() {
  local name="$1" schritt="$2" fenster="${3:-$cockpit}"
  # The page's own waits need its timers: its window in front, where they are not held back.
  vorne "$cockpit"
  probe "$name" "$helfer
$pruefer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const extra = await (async () => { $schritt })()
  tell('$name', { ...befund('$sprache'), ...(extra ?? {}) })
})().catch((e) => tell('$name', { error: String(e) }))"
  aufnahme "$name" "$fenster"
  pruefe "$name"
}

# ---- The editor's number fields, typed on the keyboard.
neue_frage() {
  local qtype="$1" titel="$2"
  probe "neu-$titel" "$helfer
;(async () => {
  const ed = () => document.querySelector('[data-testid=question-editor]')
  const cancel = ed()?.querySelector('[data-testid=ed-cancel]')
  if (cancel) {
    cancel.click()
    // Typed changes are asked about before they go.
    await until(() => !ed() || document.querySelector('[data-testid=ed-discard]'))
    document.querySelector('[data-testid=ed-discard]')?.click()
    await until(() => !ed())
  }
  ;(await until(() => document.querySelector('[data-page=PoolPage] [data-testid=question-new]'))).click()
  await until(() => ed()?.querySelector('[data-testid=ed-title]'))
  ed().querySelector('[data-testid=ed-type]').click()
  ;(await until(() => document.querySelector('.q-menu [data-value=$qtype]'))).click()
  await until(() => !document.querySelector('.q-menu'))
  const put = (id, text) => {
    const el = ed().querySelector('input[data-testid=' + id + '], textarea[data-testid=' + id + '], [data-testid=' + id + '] input, [data-testid=' + id + '] textarea')
    el.value = text
    el.dispatchEvent(new Event('input', { bubbles: true }))
  }
  put('ed-title', '$titel')
  put('ed-body', 'Text zu $titel')
  await new Promise((r) => setTimeout(r, 300))
  tell('neu-$titel', { ok: true })
})().catch((e) => tell('neu-$titel', { error: String(e) }))"
  antwort "neu-$titel" | grep -q '"ok":true' || fail "no new $qtype question: $(antwort "neu-$titel")"
}
# Focuses the field in the page, then types the text with the keyboard of the display.
tippe() {
  local feld="$1" text="$2"
  probe "fokus-$feld" "$helfer
;(async () => {
  const el = document.querySelector('[data-testid=question-editor] input[data-testid=$feld], [data-testid=question-editor] [data-testid=$feld] input')
  el.focus()
  el.select()
  tell('fokus-$feld', { ok: document.activeElement === el })
})().catch((e) => tell('fokus-$feld', { error: String(e) }))"
  antwort "fokus-$feld" | grep -q '"ok":true' || fail "the field $feld took no focus"
  vorne "$cockpit"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 80 "$text"
  # The keys reach the page behind the display's queue, a script through the program: the next field
  # is focused only once this one shows every key typed into it.
  probe "getippt-$feld" "$helfer
;(async () => {
  const el = document.querySelector('[data-testid=question-editor] input[data-testid=$feld], [data-testid=question-editor] [data-testid=$feld] input')
  await until(() => el.value === '$text')
  tell('getippt-$feld', { value: el.value })
})().catch((e) => tell('getippt-$feld', { error: String(e) }))"
  antwort "getippt-$feld" | jq -e --arg t "$text" '.value == $t' >/dev/null || fail "the field $feld shows $(antwort "getippt-$feld") after \"$text\" was typed"
}
# Saves; answers the stored options of the newest question (or the notice when it was refused).
speichern() {
  local name="$1"
  probe "$name" "$helfer
$pruefer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const before = (await api.invoke('question_search', { filter: { query: '', include_archived: true } })).length
  const shown = [...document.querySelectorAll('[data-testid=question-editor] input')].map((el) => el.value)
  document.querySelector('[data-testid=question-editor] [data-testid=ed-save]').click()
  await until(() => !document.querySelector('[data-testid=question-editor]') || document.querySelector('.q-notification'))
  await new Promise((r) => setTimeout(r, 800))
  const closed = !document.querySelector('[data-testid=question-editor]')
  const list = await api.invoke('question_search', { filter: { query: '', include_archived: true } })
  const newest = list.reduce((a, b) => (b.id > a.id ? b : a), list[0])
  const q = closed ? await api.invoke('question_get', { id: newest.id }) : null
  const notice = [...document.querySelectorAll('.q-notification')].map((n) => n.innerText.trim()).pop() ?? null
  const message = [...document.querySelectorAll('[data-testid=question-editor] .q-field--error .q-field__messages')].map((m) => m.innerText.trim())
  tell('$name', { ...befund('$sprache'), closed: !!closed, added: list.length - before, title: q?.title ?? null, options: q ? JSON.parse(q.options_json) : null, notice, message, shown })
})().catch((e) => tell('$name', { error: String(e) }))"
  echo "$sprache $groesse $name: $(antwort "$name")"
}

neue_frage numeric Zahl-Komma
tippe ed-answer "2,5"
tippe ed-tolerance "0,25"
aufnahme editor-zahl-getippt
speichern zahl-gespeichert
antwort zahl-gespeichert | jq -e '.closed and .added == 1 and .title == "Zahl-Komma" and .options.answer == 2.5 and .options.tolerance == 0.25' >/dev/null ||
  fail "\"2,5\" and \"0,25\" typed into the numeric answer were not stored as 2.5 and 0.25: $(antwort zahl-gespeichert)"

neue_frage estimate Schaetzung-Punkt
tippe ed-reference "2.5"
aufnahme editor-schaetzung-getippt
speichern schaetzung-gespeichert
antwort schaetzung-gespeichert | jq -e '.closed and .added == 1 and .options.reference == 2.5' >/dev/null ||
  fail "\"2.5\" typed as the estimate's reference was not stored as 2.5: $(antwort schaetzung-gespeichert)"

# Shown again in the interface's language when the stored question is opened.
ansicht zahl-wieder "const row = await until(() => [...document.querySelectorAll('[data-testid=question-list] tbody tr')].find((r) => r.innerText.includes('Zahl-Komma')))
  row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
  const el = await until(() => document.querySelector('[data-testid=question-editor] [data-testid=ed-answer] input, [data-testid=question-editor] input[data-testid=ed-answer]'))
  await new Promise((r) => setTimeout(r, 800))
  return { answer: el.value }"
komma="$([ "$sprache" = de ] && echo '2,5' || echo '2.5')"
antwort zahl-wieder | jq -e --arg k "$komma" '.answer == $k' >/dev/null || fail "the stored 2.5 is not shown as $komma: $(antwort zahl-wieder)"

# A fraction where a whole number belongs: refused where it stands, nothing stored.
neue_frage scale Skala-Bruch
tippe ed-scale-min "2,5"
speichern skala-abgelehnt
aufnahme editor-zahl-abgelehnt
antwort skala-abgelehnt | jq -e '(.closed | not) and .added == 0 and (.message | length) > 0 and (.notice | length) > 0' >/dev/null ||
  fail "\"2,5\" as a scale bound was not refused with a message: $(antwort skala-abgelehnt)"
pruefe skala-abgelehnt

# ---- The first-session assistant, step by step (closed before it starts anything).
probe schliessen "$helfer
;(async () => {
  document.querySelector('[data-testid=question-editor] [data-testid=ed-cancel]')?.click()
  await until(() => !document.querySelector('[data-testid=question-editor]') || document.querySelector('[data-testid=ed-discard]'))
  document.querySelector('[data-testid=ed-discard]')?.click()
  await until(() => !document.querySelector('[data-testid=question-editor]'))
  location.hash = '#/cockpit'
  await until(() => document.querySelector('[data-page=StartPage] [data-testid=start-assistent]'))
  tell('schliessen', { ok: true })
})().catch((e) => tell('schliessen', { error: String(e) }))"
radio='const radio = async (box, text) => {
  const r = await until(() => [...document.querySelectorAll("[data-testid=assistent] [data-testid=" + box + "] .q-radio")].find((x) => x.innerText.trim() === text))
  r.click()
}
const weiter = async (testid) => {
  document.querySelector("[data-testid=assistent-next]").click()
  await until(() => document.querySelector("[data-testid=assistent] [data-testid=" + testid + "]")?.checkVisibility())
  await new Promise((r) => setTimeout(r, 600))
}'
ansicht assistent-1 "$radio
  document.querySelector('[data-testid=start-assistent]').click()
  await radio('assistent-topics', 'Mechanik')
  await until(() => document.querySelector('[data-testid=assistent-questions] [data-title=Umfrage]'))
  await new Promise((r) => setTimeout(r, 600))
  return { order: [...document.querySelectorAll('[data-testid=assistent-questions] [data-title]')].map((q) => q.getAttribute('data-title')) }"
antwort assistent-1 | jq -e '.order[0:3] == ["Hauptstadt", "Lückentext", "Bildklick"]' >/dev/null || fail "the assistant lists the questions out of the topic's order: $(antwort assistent-1)"
ansicht assistent-2 "$radio
  await weiter('assistent-courses')
  await radio('assistent-courses', 'Physik 1')"
ansicht assistent-3 "$radio
  await weiter('assistent-playlists')"
ansicht assistent-4 "$radio
  await weiter('assistent-summary')
  return { summary: document.querySelector('[data-testid=assistent-summary]').innerText }"

# ---- The projector without a session.
probe beamer-an "$helfer
;(async () => {
  document.querySelector('[data-testid=assistent] .q-card__section .q-btn').click()
  await until(() => !document.querySelector('[data-testid=assistent]'))
  await window.__zvBridgeApi.invoke('beamer_set_visible', { visible: true })
  tell('beamer-an', { ok: true })
})().catch((e) => tell('beamer-an', { error: String(e) }))"
warte "the projector window" sichtbar "ZentaVio — Beamer"
beamer="$(sichtbar "ZentaVio — Beamer" | head -1)"
sleep 2
aufnahme beamer-ohne-session "$beamer"

# ---- A session of the course with three devices.
probe gestartet "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const seed = JSON.parse(localStorage.getItem('av.seed'))
  const tree = await api.invoke('playlist_tree', { rootId: seed.playlist })
  const join = await api.invoke('session_prepare', { courseId: seed.course, joinMode: 'named', questionIds: tree.items.map((i) => i.question_id), playlistItemIds: tree.items.map((i) => i.id), playlistId: seed.playlist, questionLang: '$sprache' })
  location.hash = '#/cockpit/live'
  await until(() => document.querySelector('[data-page=SessionLivePage]'))
  tell('gestartet', { port: join.port, code: join.code })
})().catch((e) => tell('gestartet', { error: String(e) }))"
port="$(antwort gestartet | jq -r '.port')"
code="$(antwort gestartet | jq -r '.code')"
[ "$port" != null ] || fail "no session: $(antwort gestartet)"
mkfifo "$tmp/geraete.in"
node "$geraete_js" "$port" "$code" "$mitglieder" <"$tmp/geraete.in" >"$tmp/geraete.out" 2>&1 &
exec 3>"$tmp/geraete.in"
warte "the devices" grep -q '^joined' "$tmp/geraete.out"
beantworte() {
  echo "{\"sq\":$1,\"answers\":$2}" >&3
  warte "the answers to $1" grep -q "^\(answered\|error\) $1\b" "$tmp/geraete.out"
  grep -q "^answered $1\b" "$tmp/geraete.out" || fail "answers to $1 refused: $(cat "$tmp/geraete.out")"
}
# The views take a step's change while the script waits here, not in the page: a page whose window
# lies behind another may have its timers held back for far longer than the wait.
steuere() {
  vorne "$cockpit"
  probe "$1" "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  $2
  tell('$1', { ok: true })
})().catch((e) => tell('$1', { error: String(e) }))"
  antwort "$1" | grep -q '"ok":true' || fail "$1: $(antwort "$1")"
  sleep 1.5
}
oeffne() { steuere "offen-$1" "await api.invoke('session_open_question', { sqId: $1, timerS: null })"; }
zeige_loesung() { steuere "aufgedeckt-$1" "await api.invoke('session_close_question', { sqId: $1 }); await api.invoke('session_reveal', { sqId: $1 })"; }
sleep 2
aufnahme beamer-lobby "$beamer"

# The choice question, revealed: result bars and the matrix with the members' names.
oeffne 1
beantworte 1 '[{"choice":"c1"},{"choice":"c2"},{"choice":"c1"}]'
zeige_loesung 1
ansicht cockpit-balken "await until(() => document.querySelector('[data-testid=cockpit-chart] [data-testid=chart-bar]'))
  await new Promise((r) => setTimeout(r, 800))
  const bar = document.querySelector('[data-testid=cockpit-chart] .zv-bars__svg')?.getBoundingClientRect()
  return { barWidth: Math.round(bar?.width ?? 0), names: [...document.querySelectorAll('[data-testid=matrix-name]')].map((n) => n.innerText.trim()) }"
antwort cockpit-balken | jq -e '.barWidth >= 80' >/dev/null || fail "the cockpit's result bars are too narrow: $(antwort cockpit-balken)"
antwort cockpit-balken | jq -e '.names | index("Ada Lovelace") and index("Grace Hopper")' >/dev/null || fail "the submissions matrix shows no names: $(antwort cockpit-balken)"
ansicht cockpit-abgaben "document.querySelector('[data-testid=matrix]').scrollIntoView({ block: 'center' })
  await new Promise((r) => setTimeout(r, 500))"

# The cloze, revealed: its text with gaps and solutions on the projector and in the mirror.
oeffne 2
beantworte 2 '[{"gaps":["gleich","Mailand"]},{"gaps":["größer als","Rom"]},{"gaps":["gleich","Mailand"]}]'
zeige_loesung 2
ansicht lueckentext-aufgedeckt "const frame = () => document.querySelector('[data-testid=steer-mirror] iframe')?.contentDocument
  const cloze = await until(() => frame()?.querySelector('[data-testid=chart-cloze]'))
  return { mirrorCloze: cloze ? cloze.innerText.replace(/\\s+/g, ' ').trim() : null }"
antwort lueckentext-aufgedeckt | jq -e '.mirrorCloze | test("^Rom ist gleich \\(2/3\\) groß wie Mailand \\(2/3\\)\\.$")' >/dev/null ||
  fail "the revealed cloze does not read as text with its solutions: $(antwort lueckentext-aufgedeckt)"
aufnahme beamer-lueckentext "$beamer"

# The hotspot, revealed: the marks on the picture.
oeffne 3
beantworte 3 '[{"x":0.5,"y":0.5},{"x":0.3,"y":0.4},{"x":0.85,"y":0.9}]'
zeige_loesung 3
ansicht bildklick-aufgedeckt "const frame = () => document.querySelector('[data-testid=steer-mirror] iframe')?.contentDocument
  const img = await until(() => frame()?.querySelector('[data-testid=chart-hotspot]')?.parentElement.querySelector('img')?.complete && frame().querySelector('[data-testid=chart-hotspot]').parentElement.querySelector('img'))
  await new Promise((r) => setTimeout(r, 500))
  const box = img.getBoundingClientRect()
  const onPicture = [...frame().querySelectorAll('[data-testid=chart-spot]')].every((s) => {
    const r = s.getBoundingClientRect()
    const x = r.left + r.width / 2, y = r.top + r.height / 2
    return x >= box.left - 1 && x <= box.right + 1 && y >= box.top - 1 && y <= box.bottom + 1
  })
  return { pictureShare: Math.round((box.height / frame().defaultView.innerHeight) * 100), onPicture }"
antwort bildklick-aufgedeckt | jq -e '.pictureShare >= 40 and .onPicture' >/dev/null ||
  fail "the hotspot picture is small on the projector or its marks lie beside it: $(antwort bildklick-aufgedeckt)"
aufnahme beamer-bildklick "$beamer"

# The word cloud, revealed: words apart.
oeffne 4
beantworte 4 '[{"words":["Farbe","Wärme","Sonne"]},{"words":["Wärme","Licht"]},{"words":["Sonne","Wärme"]}]'
zeige_loesung 4
ansicht wortwolke-aufgedeckt "await new Promise((r) => setTimeout(r, 500))"
aufnahme beamer-wortwolke "$beamer"

# The numeric question, answered and closed: the cockpit's answer feed writes the numbers in the
# interface language, as the mean beside them ("9,81" in German, "9.81" in English).
oeffne 5
beantworte 5 '[{"value":9.81},{"value":9.76},{"value":9.9}]'
steuere geschlossen-5 "await api.invoke('session_close_question', { sqId: 5 })"
ansicht zahlen-im-feed "const row = await until(() => [...document.querySelectorAll('[data-testid=live-plan] [data-kind=entry]')].find((r) => r.innerText.includes('Fallbeschleunigung')))
  row.click()
  await new Promise((r) => setTimeout(r, 800))
  const panel = await until(() => document.querySelector('[data-testid=feed-panel]'))
  if (!panel.classList.contains('q-expansion-item--expanded')) panel.querySelector('.q-item')?.click()
  const shown = await until(() => { const a = [...document.querySelectorAll('[data-testid=feed-answer]')].filter((n) => n.checkVisibility()).map((n) => n.innerText.trim()); return a.length >= 3 && a.every((t) => t) && a })
  panel.scrollIntoView({ block: 'start' })
  await new Promise((r) => setTimeout(r, 800))
  return { shown: (shown || []).sort() }"
zahlen="$([ "$sprache" = de ] && echo '["9,76","9,81","9,9"]' || echo '["9.76","9.81","9.9"]')"
antwort zahlen-im-feed | jq -e --argjson z "$zahlen" '.shown == $z' >/dev/null ||
  fail "the answer feed does not write the numbers in the interface language: $(antwort zahlen-im-feed)"

steuere beendet "await api.invoke('session_end')"
exec 3>&-
probe beamer-aus "$helfer
;(async () => {
  await window.__zvBridgeApi.invoke('beamer_set_visible', { visible: false })
  tell('beamer-aus', { ok: true })
})().catch((e) => tell('beamer-aus', { error: String(e) }))"

# ---- The evaluations, the settings' sample sets and the navigation, reached by a click of the mouse.
klicke_nav() {
  local name="$1" eintrag="$2" seite="$3" danach="${4:-}"
  vorne "$cockpit"
  probe "ort-$name" "$helfer
;(async () => {
  const r = (await until(() => document.querySelector('[data-testid=nav-$eintrag]'))).getBoundingClientRect()
  tell('ort-$name', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) })
})().catch((e) => tell('ort-$name', { error: String(e) }))"
  antwort "ort-$name" | jq -e '.x and .y' >/dev/null || fail "no navigation entry $eintrag: $(antwort "ort-$name")"
  vorne "$cockpit"
  xdotool mousemove "$(antwort "ort-$name" | jq .x)" "$(antwort "ort-$name" | jq .y)" click 1
  # The page reached by the click, asked from here, one probe per look: a click the loaded display
  # took late is waited for by the script, not by a timer of the page; one it lost is given again.
  local blick
  for blick in $(seq 1 30); do
    probe "da-$name-$blick" "$helfer
tell('da-$name-$blick', { da: !!document.querySelector('[data-page=$seite]') })"
    antwort "da-$name-$blick" | grep -q '"da":true' && break
    [ "$blick" = 30 ] && fail "the page $seite did not open after a click on the navigation's $eintrag"
    sleep 1
    if [ $((blick % 10)) = 0 ]; then
      vorne "$cockpit"
      xdotool mousemove "$(antwort "ort-$name" | jq .x)" "$(antwort "ort-$name" | jq .y)" click 1
    fi
  done
  ansicht "$name" "await until(() => document.querySelector('[data-page=$seite]'))
  await new Promise((r) => setTimeout(r, 1500))
  $danach"
}
klicke_nav auswertung archive ArchivePage "const chart = await until(() => document.querySelector('[data-chart=types] [data-slanted], [data-chart=types] text'))
  chart?.closest('[data-chart]')?.scrollIntoView({ block: 'center' })
  await new Promise((r) => setTimeout(r, 800))
  return { types: [...document.querySelectorAll('[data-chart=types] [data-testid=chart-mark]')].map((m) => m.getAttribute('data-label')).filter((v, i, a) => a.indexOf(v) === i) }"
antwort auswertung | jq -e '.types | length >= 5' >/dev/null || fail "the question types chart is missing: $(antwort auswertung)"
ansicht auswertung-fragen "const tab = await until(() => document.querySelector('[data-testid=archive-tabs] [data-tab=questions]'))
  tab.click()
  await new Promise((r) => setTimeout(r, 2000))"
klicke_nav einstellungen settings SettingsPage "const box = await until(() => document.querySelector('[data-section=samples] [data-testid=sample-set]'))
  box.closest('[data-section]').scrollIntoView({ block: 'center' })
  await new Promise((r) => setTimeout(r, 800))
  return { sets: [...document.querySelectorAll('[data-section=samples] [data-testid=sample-set] .q-item__label:first-child')].map((l) => l.innerText.trim()) }"
klicke_nav start start StartPage

kill "$pid"; wait "$pid" 2>/dev/null
echo "PASS $sprache $groesse"
