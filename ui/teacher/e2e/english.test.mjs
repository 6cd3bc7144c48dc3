// An English-speaking lecturer's first look, in Debian's Chromium against the real test host: the
// content follows the interface language, no German is left in the data-folder dialogs, every page
// writes dates in one form, and the narrow layouts at 1280 x 800 keep their titles and buttons.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { eventually } from './support/bus.mjs'
import { openPage, screenshot, browserAndHosts } from './support/host.mjs'
import { device } from './support/device.mjs'

let browser
const freshHost = browserAndHosts((b) => (browser = b))

const ENGLISH = { 'zentavio.locale': 'en', 'update.checkOnStart': '0', 'onboarding.done': '1' }
const visibleText = (loc) => loc.innerText().then((s) => s.replace(/\s+/g, ' ').trim())

// The one date form and the one date-time form of the English interface ("Oct 26, 2026" and
// "Oct 26, 2026, 10:15 AM"); Chromium may put a narrow space before AM/PM.
const EN_DATE = /^[A-Z][a-z]{2} \d{1,2}, \d{4}$/
const EN_DATE_TIME = /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}[\s\u202f][AP]M$/
const normal = (s) => s.replace(/\u202f/g, ' ').trim()

test('on the first start in English the content is English; a stored content language is kept', async () => {
  const host = await freshHost({ locale: 'en', resources: true })
  const cases = [
    // stored preferences, content language shown in the header, a sample topic as it is listed, its other name
    [{}, 'English', 'Mechanics', 'Mechanik'],
    [{ 'content.lang': 'de' }, 'German', 'Mechanik', 'Mechanics'],
  ]
  for (const [prefs, header, shown, hidden] of cases) {
    const page = await openPage(browser, host, '/cockpit/pool', { prefs: { ...ENGLISH, ...prefs } })
    await page.locator('[data-page="PoolPage"]').waitFor()
    const tree = page.getByTestId('topic-tree')
    await eventually(async () => new RegExp(`\\b${shown}\\b`).test(await tree.innerText())).catch(() => {})
    const listed = await tree.innerText()
    assert.match(listed, new RegExp(`\\b${shown}\\b`), `${JSON.stringify(prefs)}: ${listed}`)
    assert.doesNotMatch(listed, new RegExp(`\\b${hidden}\\b`), `${JSON.stringify(prefs)}: ${listed}`)
    const field = page.locator('.q-header .q-field', { hasText: 'Content language' })
    assert.match(await visibleText(field), new RegExp(`Content language ${header}`))
    if (!prefs['content.lang']) await screenshot(page, 'english-first-start-pool')
    assert.equal(await page.evaluate(() => localStorage.getItem('content.lang')), prefs['content.lang'] ?? null)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

/** The data-folder commands answered by the test: the given status, and figures for both sides. */
async function scriptedFolder(ctx, status) {
  const answers = {
    datenordner_status: () => status,
    datenordner_bestand: (args) =>
      args.imOrdner ? { fragen: 30, themen: 5, kurse: 2, sessions: 9, playlists: 4 } : { fragen: 20, themen: 3, kurse: 1, sessions: 4, playlists: 2 },
  }
  await ctx.route('**/commands', async (route) => {
    const res = await route.fetch()
    const list = await res.json()
    await route.fulfill({ response: res, json: list.map((c) => (c.name in answers ? { ...c, bound: true } : c)) })
  })
  for (const [name, answer] of Object.entries(answers)) {
    await ctx.route(`**/invoke/${name}`, async (route) => {
      const args = JSON.parse(route.request().postData() || '{}')
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer(args)) })
    })
  }
}

const folder = { ordner: '/srv/teaching/zentavio', quelle: 'eigen', arbeit: '/home/x', sperre: null, gesichert: null, konfliktkopie: null, fehler: null }

test('the data-folder conflict speaks English, in the dialog and on the settings page', async () => {
  const host = await freshHost()
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await scriptedFolder(ctx, { ...folder, lage: 'konflikt', konfliktkopie: 'zentavio-konflikt-B-1767000000.db', fehler: 'Konflikt' })
  const page = await openPage(browser, host, '/cockpit', { context: ctx, prefs: ENGLISH })
  const dialog = page.getByTestId('datenordner-dialog')
  await dialog.waitFor()
  const text = await visibleText(dialog)
  // Another user account on the same computer changes the folder as well: the text names both.
  assert.match(text, /The data folder was changed elsewhere \(on another computer or in another user account\)/)
  // The copy's file name keeps its own lower-case word; no German word stands in the text.
  assert.doesNotMatch(text, /Konflikt\b|Konfliktkopie/, text)
  assert.equal(await dialog.getByTestId('datenordner-fehler').count(), 0)
  await screenshot(page, 'english-conflict-dialog')
  await page.keyboard.press('Escape')
  await page.goto(`${host.url}/#/cockpit/settings`)
  const data = page.locator('[data-section="data"]')
  await data.getByTestId('data-status').waitFor()
  const settingsText = await visibleText(data.getByTestId('data-status'))
  assert.match(settingsText, /State: conflict/)
  assert.doesNotMatch(settingsText, /Konflikt/, settingsText)
  assert.deepEqual(page.errors, [])
  await ctx.close()
})

test("two versions: the dialog shows both sides' figures and waits until the first-start invitation is closed", async () => {
  const host = await freshHost()
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await scriptedFolder(ctx, { ...folder, lage: 'zwei_staende' })
  const page = await openPage(browser, host, '/cockpit', { context: ctx, prefs: { ...ENGLISH, 'onboarding.done': '0' } })
  const invitation = page.getByTestId('erste-frage')
  await invitation.waitFor()
  // The folder's status was read meanwhile; its dialog does not cover the invitation.
  await page.waitForLoadState('networkidle')
  await page.waitForTimeout(1200)
  assert.equal(await page.getByTestId('datenordner-dialog').count(), 0)
  await page.getByTestId('datenordner-knopf').waitFor()
  await page.getByTestId('erste-frage-close').click()
  const dialog = page.getByTestId('datenordner-dialog')
  await dialog.waitFor()
  assert.equal(await visibleText(dialog.getByTestId('datenordner-bestand')), 'On this computer: 20 questions, 3 topics, 1 course, 4 sessions, 2 playlists.')
  assert.equal(
    await visibleText(dialog.getByTestId('datenordner-bestand-ordner')),
    'In the data folder: 30 questions, 5 topics, 2 courses, 9 sessions, 4 playlists.',
  )
  await screenshot(page, 'english-two-versions-dialog')
  assert.deepEqual(page.errors, [])
  await ctx.close()
})

/** Sets stored times straight in the database, so that every page has a date to show. */
function sql(host, statement) {
  execFileSync('sqlite3', [join(host.dir, 'zentavio.db'), statement])
}

test('every page writes dates in the one date form or the one date-time form of English', async () => {
  const host = await freshHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Mechanics' })
  const choices = JSON.stringify({
    choices: [
      { id: 'c1', text_md: 'Newton' },
      { id: 'c2', text_md: 'Joule' },
    ],
    correct: ['c1'],
  })
  const q = await host.invoke('question_create', {
    input: { topic_id: topicId, qtype: 'mc_single', title: 'Force', body_md: 'Unit of force?', options_json: choices },
  })
  const played = await host.invoke('playlist_create', { parentId: null, name: 'Lesson A' })
  await host.invoke('playlist_add_questions', { playlistId: played, questionIds: [q] })
  const paused = await host.invoke('playlist_create', { parentId: null, name: 'Lesson B' })
  await host.invoke('playlist_add_questions', { playlistId: paused, questionIds: [q] })
  for (const [rootId, how] of [
    [played, 'played'],
    [paused, 'suspended'],
  ]) {
    const tree = await host.invoke('playlist_tree', { rootId })
    const join = await host.invoke('session_prepare', {
      joinMode: 'anonymous',
      questionIds: tree.items.map((i) => i.question_id),
      playlistId: rootId,
      playlistItemIds: tree.items.map((i) => i.id),
    })
    if (how === 'played') {
      // One answer, so that the question appears in the question statistics.
      const dev = await device({ port: join.port, code: join.code })
      await dev.joined()
      await host.invoke('session_open_question', { sqId: 1 })
      await dev.answer(1, { choice: 'c1' })
      await host.invoke('session_close_question', { sqId: 1 })
      await host.invoke('session_end')
      await dev.close()
    } else await host.invoke('session_suspend')
  }
  const gone = await host.invoke('course_create', { name: 'Old course', semester: '', description: '' })
  await host.invoke('course_delete', { id: gone })
  await host.invoke('api_schluessel_neu', { tage: 30 })
  sql(
    host,
    "UPDATE sessions SET started_at = '2026-10-26 10:15:00', ended_at = CASE WHEN ended_at IS NULL THEN NULL ELSE '2026-10-26 10:50:00' END, suspended_at = CASE WHEN suspended_at IS NULL THEN NULL ELSE '2026-10-26 10:50:00' END",
  )
  sql(host, "UPDATE papierkorb SET geloescht_am = '2026-12-27 07:57:40'")

  const seen = []
  const check = async (page, where, loc, form) => {
    await eventually(async () => (await loc.count()) > 0)
    const texts = (await loc.allInnerTexts()).map(normal).filter(Boolean)
    assert.ok(texts.length > 0, where)
    for (const s of texts) assert.match(s, form, `${where}: ${s}`)
    seen.push([where, texts[0]])
  }

  const start = await openPage(browser, host, '/cockpit', { prefs: ENGLISH })
  const line = start.getByText(/^suspended .+ · /).first()
  await line.waitFor()
  const at = /^suspended (.+?) · /.exec(normal(await line.innerText()))?.[1] ?? ''
  assert.match(at, EN_DATE_TIME, `start: ${at}`)
  await start.context().close()

  const pl = await openPage(browser, host, '/cockpit/playlists', { prefs: { ...ENGLISH, 'playlists.selectedRoot': String(paused) } })
  const run = pl.getByTestId('pl-run')
  await run.filter({ hasText: 'Resume' }).waitFor()
  const resume = /\((.+)\)/.exec(normal(await run.innerText()))?.[1] ?? ''
  assert.match(resume, EN_DATE_TIME, `playlists: ${resume}`)
  await pl.context().close()

  const settings = await openPage(browser, host, '/cockpit/settings', { size: 'large', prefs: ENGLISH })
  await check(settings, 'trash, deleted', settings.locator('[data-table="trash"] tbody td[data-col="geloescht_am"]'), EN_DATE_TIME)
  await check(settings, 'trash, gone for good', settings.locator('[data-table="trash"] tbody td[data-col="endet_am"]'), EN_DATE)
  const key = settings.getByTestId('api-key-state')
  await key.filter({ hasText: 'valid until' }).waitFor()
  const until = /valid until (.+)$/.exec(normal(await key.innerText()))?.[1] ?? ''
  assert.match(until, EN_DATE_TIME, `API key: ${until}`)
  await settings.context().close()

  const sessions = await openPage(browser, host, '/cockpit/archive', {
    size: 'large',
    prefs: { ...ENGLISH, 'stats.preset': 'all', 'archive.tab': 'sessions', 'hinweis.archive': '0' },
  })
  await check(
    sessions,
    'evaluations, sessions',
    sessions.locator('[data-table="sessions"] tbody td[data-col="started_at"]'),
    /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2} [AP]M( \(.+\))?$/,
  )
  await sessions.context().close()

  const questions = await openPage(browser, host, '/cockpit/archive', {
    size: 'large',
    prefs: { ...ENGLISH, 'stats.preset': 'all', 'archive.tab': 'questions', 'hinweis.archive': '0' },
  })
  await check(questions, 'evaluations, questions', questions.locator('[data-table="questions"] tbody td[data-col="last_used"]'), EN_DATE)
  await questions.context().close()
  assert.deepEqual(
    seen.map(([where]) => where),
    ['trash, deleted', 'trash, gone for good', 'evaluations, sessions', 'evaluations, questions'],
  )
})

const fitsSideways = (loc) => loc.evaluate((el) => el.scrollWidth <= el.clientWidth + 1)

test('at 1280 x 800 the playlists panel keeps its title whole and its columns inside', async () => {
  const host = await freshHost()
  for (const name of ['Mechanics, winter term', 'Thermodynamics', 'Optics']) {
    const id = await host.invoke('playlist_create', { parentId: null, name })
    await host.invoke('playlist_set_meta', { id, semester: 'WS 2026/27', courseId: null, topicId: null }).catch(() => {})
  }
  const pl = await openPage(browser, host, '/cockpit/playlists', { prefs: { ...ENGLISH, 'hinweis.playlists': '0' } })
  await pl.getByTestId('pl-table').waitFor()
  const title = pl.getByTestId('pl-list').locator('.text-subtitle2').first()
  assert.equal(await visibleText(title), 'Playlists')
  assert.ok(await fitsSideways(title), 'the panel title is shown whole')
  const list = pl.getByTestId('pl-list')
  assert.ok(await fitsSideways(list.locator('.scroll').first()), 'the panel does not scroll sideways')
  // Every column header lies inside the panel.
  const panel = await list.boundingBox()
  for (const box of await list.locator('th').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()))) {
    assert.ok(box.right <= panel.x + panel.width + 1, `a column ends at ${box.right}, the panel at ${panel.x + panel.width}`)
  }
  // Every column header reads whole ("Semester", not "Semeste"); the names give up the room.
  await pl.locator('[data-testid="pl-table"] th[data-col="items"]').waitFor()
  const cut = await list.locator('th .ellipsis').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent))
  assert.deepEqual(cut, [])
  await screenshot(pl, 'english-playlists-1280')
  await pl.context().close()
})

test('at 1280 x 800 the import dialog keeps its buttons in sight with a long preview', async () => {
  const host = await freshHost()

  const topic = await host.invoke('topic_create', { parentId: null, name: 'Import' })
  const pool = await openPage(browser, host, '/cockpit/pool', { prefs: { ...ENGLISH, 'pool.selectedTopic': String(topic) } })
  await pool.getByTestId('import-open').click()
  const many = Array.from({ length: 24 }, (_, i) => `What is ${i}+${i}?\nA. ${2 * i}\nB. ${2 * i + 1}\nANSWER: A\n`).join('\n')
  await pool.getByTestId('import-text').fill(many)
  await pool.getByTestId('import-check').click()
  await pool.getByTestId('import-preview').waitFor()
  const card = await pool.getByTestId('import-dialog').boundingBox()
  assert.ok(card.y >= 0 && card.y + card.height <= 800, `the dialog lies inside the window: ${JSON.stringify(card)}`)
  for (const id of ['import-check', 'import-commit', 'import-cancel']) {
    const box = await pool.getByTestId(id).boundingBox()
    // Whole inside the dialog: a button running past the card's edge is clipped by it.
    assert.ok(
      box && box.y >= card.y && box.y + box.height <= card.y + card.height,
      `${id} lies inside the dialog: ${JSON.stringify(box)} in ${JSON.stringify(card)}`,
    )
    const hit = await pool.getByTestId(id).evaluate((el) => {
      const r = el.getBoundingClientRect()
      return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))
    })
    assert.ok(hit, `${id} is not covered`)
  }
  await screenshot(pool, 'english-import-1280')
  await pool.getByTestId('import-commit').click()
  await pool.getByTestId('import-dialog').waitFor({ state: 'detached' })
  assert.equal((await host.invoke('question_search', { filter: { topic_id: topic } })).length, 24)
  assert.deepEqual(pool.errors, [])
  await pool.context().close()
})

test('a new empty topic shows no preview of the question chosen in another topic', async () => {
  const host = await freshHost()
  const full = await host.invoke('topic_create', { parentId: null, name: 'Mechanics' })
  const q = await host.invoke('question_create', {
    input: { topic_id: full, qtype: 'open', title: 'Inertia', body_md: 'What is inertia?', options_json: JSON.stringify({ max_len: 200 }) },
  })
  const page = await openPage(browser, host, '/cockpit/pool', { prefs: { ...ENGLISH, 'pool.selectedTopic': String(full), 'pool.selectedQuestion': String(q) } })
  const preview = page.getByTestId('preview')
  await preview.getByText('What is inertia?').waitFor()
  await page.getByTestId('topic-new').click()
  await page.getByTestId('topic-name').fill('Optics')
  await page.getByTestId('topic-name-ok').click()
  await page.locator('[data-topic-name="Optics"]').waitFor()
  await eventually(async () => (await preview.getByText('What is inertia?').count()) === 0).catch(() => {})
  assert.equal(await preview.getByText('What is inertia?').count(), 0, "the other topic's question is still previewed")
  await preview.getByText('Choose a question to see it here.').waitFor()
  // Back in its own topic, the chosen question is previewed again.
  await page.locator('[data-topic-name="Mechanics"]').click()
  await preview.getByText('What is inertia?').waitFor()
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test("the topic and playlist name dialogs keep a name in the content language as that language's text", async () => {
  const host = await freshHost()
  const topicNamed = async (name) => (await host.invoke('topics_tree')).find((t) => t.name === name)
  const cases = [
    // stored preferences, first field, its other-language field and what goes into it, stored base name, stored English name
    { prefs: ENGLISH, first: 'Optics', other: ['de', 'Optik'], base: 'Optik', en: 'Optics', label: 'Name in German' },
    { prefs: ENGLISH, first: 'Waves', other: null, base: 'Waves', en: 'Waves' },
    { prefs: { ...ENGLISH, 'content.lang': 'de' }, first: 'Akustik', other: ['en', 'Acoustics'], base: 'Akustik', en: 'Acoustics', label: 'Name in English' },
  ]
  for (const c of cases) {
    const page = await openPage(browser, host, '/cockpit/pool', { prefs: c.prefs })
    await page.locator('[data-page="PoolPage"]').waitFor()
    await page.getByTestId('topic-new').click()
    await page.getByTestId('topic-name').fill(c.first)
    if (c.other) {
      const field = page.getByTestId(`topic-name-${c.other[0]}`)
      // The other language's field says which language it takes.
      assert.equal(await page.getByTestId('topic-name-dialog').getByLabel(c.label, { exact: true }).getAttribute('data-testid'), `topic-name-${c.other[0]}`)
      await field.fill(c.other[1])
    }
    if (c.first === 'Optics') await screenshot(page, 'english-topic-name')
    await page.getByTestId('topic-name-ok').click()
    // The name and its translation may be stored one after the other: wait for both.
    const englishOf = (row) => JSON.parse(row?.i18n_json || '{}').en?.name
    await eventually(async () => englishOf(await topicNamed(c.base)) === c.en)
    assert.equal(englishOf(await topicNamed(c.base)), c.en, c.first)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }

  // The playlist form asks in the same way.
  const page = await openPage(browser, host, '/cockpit/playlists', { prefs: ENGLISH })
  await page.getByTestId('pl-new').click()
  await page.getByTestId('pl-form-name').fill('Optics lesson')
  await page.getByTestId('pl-form-name-de').fill('Optikstunde')
  await screenshot(page, 'english-playlist-name')
  await page.getByTestId('pl-form-ok').click()
  const playlistEnglish = async () => JSON.parse((await host.invoke('playlist_roots')).find((r) => r.name === 'Optikstunde')?.i18n_json || '{}').en?.name
  await eventually(async () => (await playlistEnglish()) === 'Optics lesson')
  assert.equal(await playlistEnglish(), 'Optics lesson')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test("a new question opens in the content language and keeps the lecturer's English text as English", async () => {
  const host = await freshHost()
  await host.invoke('topic_create', { parentId: null, name: 'Schwingungen' })
  const field = (page, id) =>
    page.getByTestId('question-editor').locator(`input[data-testid="${id}"], textarea[data-testid="${id}"], [data-testid="${id}"] input`).first()
  const cases = [
    // stored preferences, tab it opens on, texts typed on that tab, texts typed on the other tab, stored base texts, stored English texts
    {
      prefs: ENGLISH,
      opens: 'en',
      typed: { title: 'Pendulum', body: 'Which length has the longer period?', choices: ['Long', 'Short'] },
      other: null,
      base: { title: 'Pendulum', choices: ['Long', 'Short'] },
      en: { title: 'Pendulum', body_md: 'Which length has the longer period?', choices: ['Long', 'Short'] },
    },
    {
      prefs: ENGLISH,
      opens: 'en',
      typed: { title: 'Spring', body: 'What changes the frequency?', choices: ['Mass', 'Colour'] },
      other: ['de', { title: 'Feder', choices: ['Masse'] }],
      base: { title: 'Feder', choices: ['Masse', 'Colour'] },
      en: { title: 'Spring', body_md: 'What changes the frequency?', choices: ['Mass', 'Colour'] },
    },
    // The German desk: the base tab, as before.
    {
      prefs: { ...ENGLISH, 'zentavio.locale': 'de' },
      opens: 'de',
      typed: { title: 'Resonanz', body: 'Wann schwingt es am stärksten?', choices: ['Bei der Eigenfrequenz', 'Nie'] },
      other: null,
      base: { title: 'Resonanz', choices: ['Bei der Eigenfrequenz', 'Nie'] },
      en: undefined,
    },
  ]
  for (const c of cases) {
    const page = await openPage(browser, host, '/cockpit/pool', { size: 'large', prefs: c.prefs })
    await page.locator('[data-page="PoolPage"]').waitFor()
    await page.getByTestId('topic-tree').getByText('Schwingungen').click()
    await page.getByTestId('question-new').click()
    const editor = page.getByTestId('question-editor')
    await editor.getByTestId('ed-title').waitFor()
    assert.match(await editor.getByTestId(`ed-tab-${c.opens}`).getAttribute('class'), /q-tab--active/, c.typed.title)
    // The tab it opens on is the first, and it holds the whole form.
    assert.equal(await editor.locator('[data-testid^="ed-tab-"]').first().getAttribute('data-testid'), `ed-tab-${c.opens}`)
    await field(page, 'ed-title').fill(c.typed.title)
    await field(page, 'ed-body').fill(c.typed.body)
    for (const [i, text] of c.typed.choices.entries()) await field(page, `ed-choice-text-${i}`).fill(text)
    await editor.getByTestId('ed-correct-0').click()
    if (c.typed.title === 'Pendulum') await screenshot(page, 'english-question-editor')
    if (c.other) {
      await editor.getByTestId(`ed-tab-${c.other[0]}`).click()
      await field(page, 'ed-title').fill(c.other[1].title)
      for (const [i, text] of c.other[1].choices.entries()) await field(page, `ed-tr-choices-${i}`).fill(text)
    }
    await editor.getByTestId('ed-save').click()
    await editor.waitFor({ state: 'detached' })
    const listed = await host.invoke('question_search', { filter: { query: '', include_archived: true } })
    const id = Math.max(...listed.map((q) => q.id))
    const q = await host.invoke('question_get', { id })
    const options = JSON.parse(q.options_json)
    const i18n = JSON.parse(q.i18n_json || '{}')
    assert.deepEqual({ title: q.title, choices: options.choices.map((x) => x.text_md) }, c.base, c.typed.title)
    assert.deepEqual(options.correct, [options.choices[0].id])
    const en = i18n.en && { title: i18n.en.title, body_md: i18n.en.body_md, choices: (i18n.en.options_json?.choices ?? []).map((x) => x.text_md) }
    assert.deepEqual(en, c.en, c.typed.title)
    // The list of the interface's content language names it by the text the lecturer typed.
    await page.locator('[data-testid="question-list"] tbody tr', { hasText: c.typed.title }).waitFor()
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test("an edit to a stored question shows in the content language; each tab holds its own language's text", async () => {
  const host = await freshHost({ locale: 'en', resources: true })
  const field = (page, id) =>
    page.getByTestId('question-editor').locator(`input[data-testid="${id}"], textarea[data-testid="${id}"], [data-testid="${id}"] input`).first()
  const titles = async (page) => (await page.locator('[data-testid="question-list"] tbody tr').allInnerTexts()).join('\n')
  const reopen = async (page, title) => {
    await page.locator('[data-testid="question-list"] tbody tr', { hasText: title }).first().dblclick()
    const editor = page.getByTestId('question-editor')
    await editor.getByTestId('ed-title').waitFor()
    return editor
  }
  const save = async (page) => {
    const editor = page.getByTestId('question-editor')
    await editor.getByTestId('ed-save').click()
    await editor.waitFor({ state: 'detached' })
  }

  // A question written on the English desk, then edited.
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Thermodynamics' })
  let page = await openPage(browser, host, '/cockpit/pool', { prefs: ENGLISH })
  await page.locator('[data-page="PoolPage"]').waitFor()
  await page.locator('[data-topic-name="Thermodynamics"]').click()
  await page.getByTestId('question-new').click()
  await field(page, 'ed-title').fill('Muddiest point')
  await field(page, 'ed-body').fill('What was least clear today?')
  await field(page, 'ed-choice-text-0').fill('Heat')
  await field(page, 'ed-choice-text-1').fill('Work')
  await page.getByTestId('question-editor').getByTestId('ed-correct-0').click()
  await save(page)
  let editor = await reopen(page, 'Muddiest point')
  assert.match(await editor.getByTestId('ed-tab-en').getAttribute('class'), /q-tab--active/)
  assert.equal(await field(page, 'ed-title').inputValue(), 'Muddiest point')
  // The German tab holds no English text of its own: it shows the English as a placeholder.
  await editor.getByTestId('ed-tab-de').click()
  assert.equal(await field(page, 'ed-title').inputValue(), '')
  assert.equal(await field(page, 'ed-title').getAttribute('placeholder'), 'Muddiest point')
  await editor.getByTestId('ed-tab-en').click()
  await field(page, 'ed-title').fill('Muddiest point of week 1')
  await screenshot(page, 'english-question-edit')
  await save(page)
  await eventually(async () => (await titles(page)).includes('Muddiest point of week 1'))
  const listed = (await host.invoke('question_search', { filter: { query: '', include_archived: true } })).filter((x) => x.topic_id === topicId)
  assert.equal(listed.length, 1)
  const stored = await host.invoke('question_get', { id: listed[0].id })
  assert.equal(JSON.parse(stored.i18n_json).en.title, 'Muddiest point of week 1')
  assert.equal(stored.title, 'Muddiest point of week 1')

  // A sample of the English install: its own texts are English, its German variant stays German.
  const samples = await host.invoke('question_search', { filter: { query: '', include_archived: false } })
  const sample = (await Promise.all(samples.filter((s) => s.qtype === 'mc_single').map((s) => host.invoke('question_get', { id: s.id })))).find(
    (s) => JSON.parse(s.i18n_json || '{}').de?.title,
  )
  assert.ok(sample, 'no single-choice sample with a German variant')
  const german = JSON.parse(sample.i18n_json).de.title
  await page.context().close()
  page = await openPage(browser, host, '/cockpit/pool', { prefs: { ...ENGLISH, 'pool.selectedTopic': String(sample.topic_id) } })
  editor = await reopen(page, sample.title)
  assert.match(await editor.getByTestId('ed-tab-en').getAttribute('class'), /q-tab--active/)
  assert.equal(await field(page, 'ed-title').inputValue(), sample.title)
  await editor.getByTestId('ed-tab-de').click()
  assert.equal(await field(page, 'ed-title').inputValue(), german)
  // What participants see on the German tab is the German text.
  await editor.getByText(german).last().waitFor()
  await screenshot(page, 'english-sample-edit-german-tab')
  await editor.getByTestId('ed-tab-en').click()
  await field(page, 'ed-title').fill(`${sample.title} (edited)`)
  await save(page)
  await eventually(async () => (await titles(page)).includes(`${sample.title} (edited)`))
  const after = await host.invoke('question_get', { id: sample.id })
  assert.equal(after.title, `${sample.title} (edited)`)
  assert.equal(JSON.parse(after.i18n_json).de.title, german)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('a GIFT or Moodle XML true/false question gets its choices in the content language', async () => {
  const host = await freshHost()
  const files = {
    gift: '::Heat::Heat is a form of energy.{T}\n',
    xml:
      '<quiz><question type="truefalse"><name><text>Heat</text></name><questiontext format="html"><text>Heat is a form of energy.</text></questiontext>' +
      '<answer fraction="100"><text>true</text></answer><answer fraction="0"><text>false</text></answer></question></quiz>\n',
  }
  const cases = [
    // stored preferences, the two choices shown and stored
    [ENGLISH, ['True', 'False']],
    [{ ...ENGLISH, 'content.lang': 'de' }, ['Wahr', 'Falsch']],
  ]
  for (const [format, text] of Object.entries(files))
    for (const [prefs, words] of cases) {
      const topicId = await host.invoke('topic_create', { parentId: null, name: `Logic ${format} ${words[0]}` })
      const page = await openPage(browser, host, '/cockpit/pool', { prefs: { ...prefs, 'pool.selectedTopic': String(topicId) } })
      await page.locator('[data-page="PoolPage"]').waitFor()
      await page.getByTestId('import-open').click()
      await page.getByTestId('import-text').fill(text)
      await page.getByTestId('import-check').click()
      await page.getByTestId('import-preview').waitFor()
      await page.getByTestId('import-commit').click()
      await page.getByTestId('import-dialog').waitFor({ state: 'detached' })
      const [q] = await host.invoke('question_search', { filter: { topic_id: topicId } })
      const options = JSON.parse((await host.invoke('question_get', { id: q.id })).options_json)
      assert.deepEqual(
        options.choices.map((c) => c.text_md),
        words,
      )
      assert.deepEqual(options.correct, ['a'])
      assert.deepEqual(page.errors, [])
      await page.context().close()
    }
})

test('the course dialog asks for the names as the topic dialog does, and keeps the English name as English', async () => {
  const host = await freshHost()
  const cases = [
    // stored preferences, first field, the other field's label and its text, stored name, stored English name
    { prefs: ENGLISH, first: 'Statistics', label: 'Name in German', other: ['de', 'Statistik'], base: 'Statistik', en: 'Statistics' },
    { prefs: ENGLISH, first: 'Probability', label: 'Name in German', other: null, base: 'Probability', en: 'Probability' },
    {
      prefs: { ...ENGLISH, 'zentavio.locale': 'de', 'content.lang': 'de' },
      first: 'Analysis',
      label: 'Name auf Englisch',
      other: ['en', 'Calculus'],
      base: 'Analysis',
      en: 'Calculus',
    },
  ]
  for (const c of cases) {
    const page = await openPage(browser, host, '/cockpit/courses', { prefs: c.prefs })
    await page.getByTestId('course-new').click()
    const dialog = page.getByTestId('course-dialog')
    await page.getByTestId('course-name').fill(c.first)
    const otherLang = c.prefs['content.lang'] === 'de' ? 'en' : 'de'
    assert.equal(await dialog.getByLabel(c.label, { exact: true }).getAttribute('data-testid'), `course-name-${otherLang}`)
    if (c.other) await page.getByTestId(`course-name-${c.other[0]}`).fill(c.other[1])
    if (c.first === 'Statistics') await screenshot(page, 'english-course-name')
    await page.getByTestId('course-save').click()
    await dialog.waitFor({ state: 'hidden' })
    const stored = (await host.invoke('course_list')).find((x) => x.name === c.base)
    assert.ok(stored, `${c.first}: ${JSON.stringify(await host.invoke('course_list'))}`)
    assert.equal(JSON.parse(stored.i18n_json || '{}').en?.name, c.en, c.first)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('in the C locale the content follows the English interface on the first start', async () => {
  const host = await freshHost({ locale: 'en', resources: true })
  const cases = [
    // the browser's language as the desktop hands it over, the content language shown
    ['c', 'English'],
    ['', 'English'],
    ['de-DE', 'German'],
  ]
  for (const [language, shown] of cases) {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    await ctx.addInitScript((l) => Object.defineProperty(Navigator.prototype, 'language', { get: () => l, configurable: true }), language)
    const page = await openPage(browser, host, '/cockpit/pool', { context: ctx, prefs: { 'update.checkOnStart': '0' } })
    await page.locator('[data-page="PoolPage"]').waitFor()
    const field = page.locator('.q-header .q-field', { hasText: shown === 'German' ? 'Inhaltssprache' : 'Content language' })
    await eventually(async () => (await visibleText(field)).includes(shown === 'German' ? 'Deutsch' : shown))
    if (shown === 'English') assert.match(await page.getByTestId('topic-tree').innerText(), /\bMechanics\b/, language)
    if (language === 'c') await screenshot(page, 'english-c-locale-pool')
    assert.equal(await page.evaluate(() => localStorage.getItem('content.lang')), null)
    assert.deepEqual(page.errors, [])
    await ctx.close()
  }
})
