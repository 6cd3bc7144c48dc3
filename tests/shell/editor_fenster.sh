#!/usr/bin/env bash
# The question editor in the real program window (GTK + WebKitGTK) under a virtual display, as a
# teacher sees it: German at 1280x800 and English at 1920x1080, a new question and stored questions
# of several types. Keeps one PNG per view in OUTDIR and fails when the editor does not open, shows
# no title field, scrolls sideways or shows a text key instead of its text, or when a new number
# question typed in the interface's language is not stored as typed.
# Usage: editor_fenster.sh ZENTAVIO OUTDIR [SIZE LOCALE]
set -uo pipefail
source "$(dirname "$0")/../support/fenster_cockpit.sh" "$@"

# Questions of several types in a topic, the interface language, then the pool page.
ladungen="$(grep -c 'invoke cockpit ui_locale_set ok' "$ZV_BRIDGE_LOG")"
png="$(convert -size 160x120 xc:'#d32f2f' png:- | base64 -w0)"
probe angelegt "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const ch = (...t) => t.map((text_md, i) => ({ id: 'c' + (i + 1), text_md }))
  const stored = await api.invoke('media_store', { dataBase64: '$png', mime: 'image/png' })
  const image = typeof stored === 'string' ? (stored.startsWith('media/') ? stored : 'media/' + stored) : 'media/' + (stored.name ?? stored.file ?? stored.ref)
  const topic = await api.invoke('topic_create', { parentId: null, name: 'Physik' })
  const qs = [
    ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: ch('Paris', 'Lyon', 'Nizza', 'Marseille'), correct: ['c1'] }],
    ['open', 'Skizze', 'Skizzieren Sie den Verlauf der Geschwindigkeit über der Zeit und begründen Sie kurz.', { max_len: 500, sketch: true, upload: true, upload_types: ['pdf', 'png'] }],
    ['hotspot', 'Bildklick', 'Klicke auf das Ziel.', { image, alt: 'Rotes Feld', regions: [{ x: 0.25, y: 0.25, w: 0.5, h: 0.5 }] }],
    ['cloze', 'Lückentext', 'Die Hauptstadt von Italien ist {{Rom|Roma~Mailand}}.', {}],
    ['matching', 'Länder', 'Ordne die Städte den Ländern zu.', { categories: ch('Frankreich', 'Italien'), items: [{ id: 'c3', text_md: 'Paris', category: 'c1' }, { id: 'c4', text_md: 'Rom', category: 'c2' }] }],
  ]
  for (const [qtype, title, body_md, options] of qs)
    await api.invoke('question_create', { input: { topic_id: topic, qtype, title, body_md, options_json: JSON.stringify(options), solution_md: 'Lösung zu ' + title } })
  localStorage.setItem('zentavio.locale', '$sprache')
  localStorage.setItem('content.lang', '$sprache')
  tell('angelegt', { ok: true })
  await new Promise((r) => setTimeout(r, 500))
  location.hash = '#/cockpit/pool'
  location.reload()
})().catch((e) => tell('angelegt', { error: String(e) }))"
antwort angelegt | grep -q '"ok":true' || fail "the questions were not stored: $(antwort angelegt)"
# The page reloads half a second after it answered: a script sent before would die with the old page.
# Every load sets the interface language once; the pool page then searches its questions.
neu_geladen() {
  awk -v n="$ladungen" '/invoke cockpit ui_locale_set ok/ { c++ } c > n && /invoke cockpit question_search ok/ { f = 1 } END { exit !f }' "$ZV_BRIDGE_LOG"
}
warte "the reloaded pool page" neu_geladen

# What the open editor shows: its title field, sideways scrolling, and texts that look like keys.
befund='const ed = document.querySelector("[data-testid=question-editor]")
const card = ed && (ed.closest(".q-card") || ed)
const keys = ed ? (ed.innerText.match(/\b(qeditor|langTabs|common)\.[A-Za-z0-9_.]+/g) || []) : []
const wide = ed ? [...ed.querySelectorAll("*")].filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "visible" && getComputedStyle(el).overflowX !== "hidden").map((el) => (el.getAttribute("data-testid") || el.className || el.tagName).toString().slice(0, 60)) : []
const payload = { open: !!ed, title: !!(ed && ed.querySelector("[data-testid=ed-title]")), sideways: !!card && card.scrollWidth > card.clientWidth + 1, wide, keys, lang: document.documentElement.lang }'

aufnahme() {
  local name="$1"
  sleep 2  # transitions and lazy chunks
  import -window root "$ausgabe/editor-$sprache-$groesse-$name.png" 2>/dev/null || fail "no screenshot of $name"
}
pruefe() {
  local name="$1" a
  a="$(antwort "ed-$name")"
  echo "$sprache $groesse $name: $a"
  echo "$a" | grep -q '"open":true' || fail "$name: the editor did not open"
  echo "$a" | grep -q '"title":true' || fail "$name: no title field"
  echo "$a" | grep -q '"sideways":false' || fail "$name: the editor scrolls sideways"
  echo "$a" | grep -q '"keys":\[\]' || fail "$name: text keys shown instead of texts"
}

# A new question.
probe ed-neu "$helfer
;(async () => {
  const btn = await until(() => document.querySelector('[data-page=PoolPage] [data-testid=question-new]'))
  btn?.click()
  await until(() => document.querySelector('[data-testid=question-editor] [data-testid=ed-title]'))
  await new Promise((r) => setTimeout(r, 500))
  $befund
  tell('ed-neu', payload)
})()"
aufnahme neu
pruefe neu

# Each stored question, opened as the teacher does, by a double click on its row.
for titel in Hauptstadt Skizze Bildklick Lückentext Länder; do
  name="$(echo "$titel" | sed 's/ä/ae/g;s/ö/oe/g;s/ü/ue/g' | tr 'A-Z' 'a-z')"
  probe "ed-$name" "$helfer
;(async () => {
  const cancel = document.querySelector('[data-testid=question-editor] [data-testid=ed-cancel]')
  if (cancel) {
    cancel.click()
    await until(() => !document.querySelector('[data-testid=question-editor]'))
  }
  const row = await until(() => [...document.querySelectorAll('[data-testid=question-list] tbody tr')].find((r) => r.innerText.includes('$titel')))
  row?.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
  await until(() => document.querySelector('[data-testid=question-editor] [data-testid=ed-title]'))
  await new Promise((r) => setTimeout(r, 800))
  $befund
  tell('ed-$name', payload)
})()"
  aufnahme "$name"
  pruefe "$name"
done

# A new number question, typed as the teacher does in the interface's language: the number with the
# language's decimal mark, the title on the tab the editor opens on. It is stored as that language's
# text, so that the question list of this interface names it.
if [ "$sprache" = de ]; then zahl_titel=Pendel; zahl_text='2,5'; else zahl_titel=Pendulum; zahl_text='2.5'; fi
probe ed-zahl "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  const ed = () => document.querySelector('[data-testid=question-editor]')
  const field = (id) => ed()?.querySelector('input[data-testid=' + id + '], [data-testid=' + id + '] input')
  const type = (id, v) => { const el = field(id); el.focus(); el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); el.blur() }
  ed()?.querySelector('[data-testid=ed-cancel]')?.click()
  await until(() => !ed())
  const topic = await until(() => document.querySelector('[data-testid=topic-tree] [data-topic-name=Physik]'))
  ;(topic?.closest('.q-tree__node-header') ?? topic)?.click()
  await new Promise((r) => setTimeout(r, 300))
  document.querySelector('[data-page=PoolPage] [data-testid=question-new]')?.click()
  await until(() => field('ed-title'))
  ed().querySelector('[data-testid=ed-type]').click()
  const item = await until(() => document.querySelector('.q-menu [data-value=numeric]'))
  item.click()
  await until(() => field('ed-answer'))
  await new Promise((r) => setTimeout(r, 300))
  type('ed-title', '$zahl_titel')
  type('ed-answer', '$zahl_text')
  const tab = ed().querySelector('[data-testid^=ed-tab-].q-tab--active')?.getAttribute('data-testid')
  await new Promise((r) => setTimeout(r, 300))
  tell('ed-zahl', { tab, answerShown: field('ed-answer').value })
})()"
aufnahme zahl
echo "$sprache $groesse zahl: $(antwort ed-zahl)"
antwort ed-zahl | grep -q "\"tab\":\"ed-tab-$sprache\"" || fail "the new question did not open on the $sprache tab: $(antwort ed-zahl)"
probe gespeichert "$helfer
;(async () => {
  const api = await until(() => window.__zvBridgeApi)
  document.querySelector('[data-testid=question-editor] [data-testid=ed-save]')?.click()
  await until(() => !document.querySelector('[data-testid=question-editor]'))
  const list = await api.invoke('question_search', { filter: { query: '', include_archived: true } })
  const q = await api.invoke('question_get', { id: Math.max(...list.map((x) => x.id)) })
  const listed = !!(await until(() => [...document.querySelectorAll('[data-testid=question-list] tbody tr')].find((r) => r.innerText.includes('$zahl_titel'))))
  tell('gespeichert', { title: q.title, en: JSON.parse(q.i18n_json || '{}').en?.title ?? null, answer: JSON.parse(q.options_json).answer, listed })
})().catch((e) => tell('gespeichert', { error: String(e) }))"
aufnahme gespeichert
a="$(antwort gespeichert)"
echo "$sprache $groesse gespeichert: $a"
if [ "$sprache" = de ]; then want='{"answer":2.5,"en":null,"listed":true,"title":"Pendel"}'; else want='{"answer":2.5,"en":"Pendulum","listed":true,"title":"Pendulum"}'; fi
echo "$a" | grep -qF "$want" || fail "the number question was not stored as typed: $a"

kill "$pid"; wait "$pid" 2>/dev/null
echo "PASS $sprache $groesse"
