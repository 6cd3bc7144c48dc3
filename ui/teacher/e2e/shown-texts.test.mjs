// What the teacher and the room read: every page in both interface languages shows names, never the
// internal keys of question types, sample sets or message texts; the projector shows a revealed cloze
// as its text with the solutions, and without a session no empty join block.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, openPage, screenshot, startHost } from './support/host.mjs'
import { device } from './support/device.mjs'
import { eventually } from './support/bus.mjs'

let browser
const hosts = []
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  for (const h of hosts) await h.stop()
})

const TYPE_TAGS = [
  'mc_single',
  'mc_multi',
  'open',
  'poll',
  'poll_multi',
  'numeric',
  'estimate',
  'order',
  'matching',
  'cloze',
  'scale',
  'wordcloud',
  'hotspot',
  'ranking',
  'budget',
  'ideas',
  'grid',
  'formula',
  'info',
]
const SET_KEYS = ['einstieg', 'fragetypen', 'standard']
// In English several tags are plain words ("open", "order"); only the coined ones give a tag away there.
const RAW = {
  de: [...TYPE_TAGS, ...SET_KEYS],
  en: ['mc_single', 'mc_multi', 'poll_multi', 'wordcloud', 'einstieg', 'fragetypen'],
}
const MESSAGE_GROUPS = [
  'nav',
  'navTip',
  'common',
  'pool',
  'qeditor',
  'pl',
  'setup',
  'live',
  'beamer',
  'stats',
  'archive',
  'courses',
  'settings',
  'conn',
  'start',
  'ersteFrage',
  'assistent',
  'hilfe',
  'numberField',
  'sampleSet',
  'overlay',
  'manual',
  'layout',
  'qview',
]

/** The raw keys, tags and empty quotes in a rendered text. */
export function rawBits(text, lang) {
  const found = []
  for (const tag of RAW[lang]) if (new RegExp(`(^|[^\\p{L}\\d_@./-])${tag}(?![\\p{L}\\d_@./-])`, 'u').test(text)) found.push(tag)
  for (const m of text.matchAll(new RegExp(`\\b(?:${MESSAGE_GROUPS.join('|')})\\.[a-z][A-Za-z0-9]*(?:\\.[A-Za-z0-9]+)*`, 'g'))) found.push(m[0])
  if (/„“|""|“”/.test(text)) found.push('empty quotes')
  return found
}

// The text on screen, one text node a line; code spans (the manual names file keys and tool names) aside.
function shownText() {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  const out = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement
    if (!el || el.closest('code, pre, script, style, [hidden]') || !el.checkVisibility?.()) continue
    out.push(n.textContent)
  }
  return out.join('\n')
}

const ROUTES = [
  ['/cockpit', 'StartPage'],
  ['/cockpit/pool', 'PoolPage'],
  ['/cockpit/playlists', 'PlaylistsPage'],
  ['/cockpit/live', 'SessionLivePage'],
  ['/cockpit/connection', 'ConnectionAssistant'],
  ['/cockpit/courses', 'CoursesPage'],
  ...['overview', 'topics', 'times', 'questions', 'courses', 'sessions', 'patterns'].map((tab) => ['/cockpit/archive', 'ArchivePage', tab]),
  ['/cockpit/manual', 'HandbuchPage'],
  ['/cockpit/settings', 'SettingsPage'],
  ['/beamer', 'BeamerPage'],
]

for (const lang of ['de', 'en']) {
  test(`every page in ${lang} shows names, not keys of types, sample sets or texts`, async () => {
    const host = await startHost({ locale: lang, resources: true })
    hosts.push(host)
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    try {
      for (const [route, pageName, tab] of ROUTES) {
        const label = route === '/beamer' ? 'beamer' : 'cockpit'
        const prefs = {
          'zentavio.locale': lang,
          'content.lang': lang,
          'samples.lang': lang,
          'update.checkOnStart': '0',
          'ui.experte': '1',
          ...(tab ? { 'archive.tab': tab } : {}),
        }
        const page = await openPage(browser, host, route, { label, prefs, context: ctx })
        await page.locator(`[data-page="${pageName}"]`).waitFor()
        await page.waitForLoadState('networkidle')
        // The evaluations open on their first session; the session's questions show their types.
        if (tab === 'sessions')
          await page
            .locator('[data-testid="session-analysis"], [data-page="ArchivePage"] .q-item')
            .first()
            .click()
            .catch(() => {})
        await page.waitForTimeout(400)
        const text = await page.evaluate(shownText)
        const where = `${route}${tab ? ` (${tab})` : ''}`
        assert.deepEqual(rawBits(text, lang), [], `${where} in ${lang}`)
        await screenshot(page, `texts-${lang}-${pageName}${tab ? `-${tab}` : ''}`)
        assert.deepEqual(page.errors, [], where)
        await page.close()
      }
    } finally {
      await ctx.close()
    }
  })
}

test('the raw-bit check catches tags, set keys, message keys and empty quotes', () => {
  const table = [
    ['de', 'Hauptstadt\nmc_single · 3 Antworten', ['mc_single']],
    ['de', 'Lückentext · cloze', ['cloze']],
    ['de', 'Beispiele einstieg', ['einstieg']],
    ['de', 'Sessions von „“', ['empty quotes']],
    ['de', 'stats.colType', ['stats.colType']],
    ['de', 'Einfachauswahl · 3 Antworten · info@example.org', []],
    ['en', 'Open the order list', []],
    ['en', 'wordcloud', ['wordcloud']],
  ]
  for (const [lang, text, want] of table) assert.deepEqual(rawBits(text, lang), want, text)
})

test('the projector without a session shows no empty code and no QR hint', async () => {
  const host = await startHost()
  hosts.push(host)
  for (const lang of ['de', 'en']) {
    const page = await openPage(browser, host, '/beamer', { label: 'beamer', prefs: { 'zentavio.locale': lang } })
    await page.getByTestId('no-session').waitFor()
    assert.equal(await page.getByTestId('join-code').count(), 0)
    assert.equal(await page.getByTestId('joined').count(), 0)
    assert.equal((await page.getByTestId('no-session').innerText()).trim(), lang === 'de' ? 'Warten auf die Session …' : 'Waiting for the session …')
    await screenshot(page, `beamer-no-session-${lang}`)
    await page.context().close()
  }
})

for (const lang of ['de', 'en']) {
  test(`a revealed cloze on the projector reads as text with its solutions (${lang})`, async () => {
    const host = await startHost()
    hosts.push(host)
    const options = JSON.stringify({})
    const id = await host.invoke('question_create', {
      input: { qtype: 'cloze', title: 'Lückentext', body_md: 'Rom ist {{gleich|ebenso~größer als~kleiner als}} groß wie {{Mailand}}.', options_json: options },
    })
    const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
    await host.invoke('playlist_add_questions', { playlistId, questionIds: [id] })
    const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [id], playlistId, questionLang: lang })
    const d = await device({ port: join.port, code: join.code, name: 'Ada' })
    try {
      await d.joined()
      const page = await openPage(browser, host, '/beamer', { label: 'beamer', prefs: { 'zentavio.locale': lang } })
      await host.invoke('session_open_question', { sqId: 1 })
      await eventually(async () => (await page.locator('[data-page="BeamerPage"]').getAttribute('data-screen')) === 'open')
      // Open: the gaps blank, with the options of the first gap.
      const body = await page.getByTestId('question-body').innerText()
      assert.doesNotMatch(body, /⟦|\{\{/)
      await d.answer(1, { gaps: ['gleich', 'Rom'] })
      await host.invoke('session_close_question', { sqId: 1 })
      await host.invoke('session_reveal', { sqId: 1 })
      await eventually(async () => (await page.locator('[data-page="BeamerPage"]').getAttribute('data-screen')) === 'revealed')
      const cloze = page.getByTestId('chart-cloze')
      await cloze.waitFor()
      const text = (await cloze.innerText()).replace(/\s+/g, ' ').trim()
      assert.equal(text, 'Rom ist gleich (1/1) groß wie Mailand (0/1).')
      assert.equal(await cloze.locator('strong').count(), 2)
      await screenshot(page, `beamer-cloze-${lang}`)
      assert.deepEqual(page.errors, [])
      await page.context().close()
    } finally {
      await d.close()
    }
  })
}

// A text an earlier import stored raw: its format marker, HTML, an entity, a written "\n", a formula.
const STORED_RAW = '[html]<p>Die <b>Dichte</b>&nbsp;von Wasser:<br />$\\rho = 1$</p>\\nbei 4 °C'

/** How a rendered question text reads: raw bits left in it, its bold words, whether a formula is typeset. */
function readsAs(el) {
  const box = el.cloneNode(true)
  for (const f of box.querySelectorAll('.katex')) f.replaceWith('F')
  const text = box.textContent.replace(/\s+/g, ' ').trim()
  return {
    text,
    raw: /\[html\]|<\/?[a-z]+|&nbsp;|\\n|\$/.test(text),
    bold: [...el.querySelectorAll('strong')].map((b) => b.textContent),
    formula: el.querySelectorAll('.katex').length > 0,
  }
}
const READS = { text: 'Die Dichte von Wasser: F bei 4 °C', raw: false, bold: ['Dichte'], formula: true }

test('a text an earlier import stored raw reads in its format in the pool, the cockpit, the projector and on the phone', async () => {
  const host = await startHost()
  hosts.push(host)
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Import' })
  const id = await host.invoke('question_create', {
    input: {
      topic_id: topicId,
      qtype: 'poll',
      title: 'Dichte',
      body_md: STORED_RAW,
      options_json: JSON.stringify({
        choices: [
          { id: 'c1', text_md: 'Ja' },
          { id: 'c2', text_md: 'Nein' },
        ],
      }),
    },
  })
  const pool = await openPage(browser, host, '/cockpit/pool', { prefs: { 'zentavio.locale': 'de' } })
  await pool.locator('[data-testid="question-list"] tbody tr', { hasText: 'Dichte' }).click()
  const preview = pool.locator('[data-testid="preview"] [data-testid="qv-body"]')
  await preview.waitFor()
  assert.deepEqual(await preview.evaluate(readsAs), READS, 'pool preview')
  await pool.context().close()

  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [id], questionLang: 'de' })
  const phone = await (await browser.newContext({ viewport: { width: 390, height: 844 } })).newPage()
  phone.errors = []
  phone.on('pageerror', (e) => phone.errors.push(String(e)))
  await phone.goto(`http://127.0.0.1:${join.port}/j/${join.code}`)
  try {
    await host.invoke('session_open_question', { sqId: 1 })
    const cockpit = await openPage(browser, host, '/cockpit/live', { prefs: { 'zentavio.locale': 'de' } })
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', prefs: { 'zentavio.locale': 'de' } })
    for (const [where, el] of [
      ['cockpit', cockpit.locator('[data-testid="qv-body"]')],
      ['projector', beamer.getByTestId('question-body')],
      ['phone', phone.locator('[data-test=body]')],
    ]) {
      await el.first().waitFor()
      await eventually(async () => (await el.first().evaluate(readsAs)).formula)
      assert.deepEqual(await el.first().evaluate(readsAs), READS, where)
    }
    for (const p of [cockpit, beamer, phone]) assert.deepEqual(p.errors, [])
    await cockpit.context().close()
    await beamer.context().close()
  } finally {
    await phone.context().close()
  }
})
