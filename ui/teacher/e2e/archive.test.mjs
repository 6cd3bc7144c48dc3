// The evaluations page in Debian's Chromium against the real test host: two lessons of a course
// played with simulated devices; every tab's figures and chart marks against the commands' answers,
// the analysis of one session, raw exports read back, answer patterns, and a thousand sessions.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { isDeepStrictEqual } from 'node:util'
import { startHost, launchBrowser, openPage, screenshot, SIZES } from './support/host.mjs'
import { backdate, bareSessions, seedLessons } from './support/archiveSeed.mjs'
import { device } from './support/device.mjs'

async function eventually(fn, timeout = 10000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn().catch(() => false)
    if (v) return v
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, 60))
  }
}

let browser
let host
let seed
const ALL = { from: null, to: null, course_id: null, topic_id: null, include_samples: true }

before(async () => {
  browser = await launchBrowser()
  host = await startHost()
  seed = await seedLessons(host)
  // A type with a long name in the bank only: its name under the type chart's bars was cut.
  await host.invoke('question_create', {
    input: {
      qtype: 'mc_multi',
      title: 'Teiler',
      body_md: 'Welche teilen 6?',
      options_json: JSON.stringify({
        choices: [
          { id: 'c1', text_md: '2' },
          { id: 'c2', text_md: '4' },
        ],
        correct: ['c1'],
      }),
    },
  })
  // The first lesson lies 120 days back: "90d" sees one session, "180d" both.
  const [older] = (await host.invoke('archive_sessions', {})).map((s) => s.id).sort((a, b) => a - b)
  backdate(host, older, 120)
})
after(async () => {
  await browser?.close()
  await host?.stop()
})

const archive = (lang, size, prefs = {}) =>
  openPage(browser, host, '/cockpit/archive', { size, prefs: { 'zentavio.locale': lang, 'stats.preset': 'all', 'hinweis.archive': '0', ...prefs } })
const marks = (page, chart) =>
  page
    .locator(`[data-chart="${chart}"] [data-testid="chart-mark"]`)
    .evaluateAll((els) => els.map((e) => [e.dataset.label, e.dataset.series ?? '', Number(e.dataset.value)]))
// A month of the statistics ("2026-10") as the charts label it, in the one date form of each language.
const MONTHS = {
  en: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
  de: ['Jan.', 'Feb.', 'März', 'Apr.', 'Mai', 'Juni', 'Juli', 'Aug.', 'Sept.', 'Okt.', 'Nov.', 'Dez.'],
}
const monthLabel = (ym, lang) => `${MONTHS[lang][Number(ym.slice(5, 7)) - 1]} ${ym.slice(0, 4)}`
// The monthly chart's bars: every month from the first with a session to the last, an empty one as 0.
function everyMonth(activity) {
  if (!activity.length) return []
  const count = new Map(activity.map((a) => [a.month, a.sessions]))
  const bars = []
  let [y, m] = activity[0].month.split('-').map(Number)
  for (let ym = activity[0].month; ym <= activity.at(-1).month; ym = `${y}-${String(m).padStart(2, '0')}`) {
    bars.push({ month: ym, sessions: count.get(ym) ?? 0 })
    if (++m > 12) [y, m] = [y + 1, 1]
  }
  return bars
}
const kpi = (page, key) => page.locator(`[data-testid="kpi"][data-key="${key}"]`).getAttribute('data-value')
const openTab = async (page, tab) => {
  await page.locator(`[data-testid="archive-tabs"] [data-tab="${tab}"]`).click()
  await page.getByTestId(`tab-${tab}`).waitFor()
}

// The editor's order of the types these lessons use.
const EDITOR_ORDER = ['mc_single', 'mc_multi', 'open', 'scale']
// The types chart names the types in the interface language.
const TYPE_NAMES = {
  de: { mc_single: 'Einfachauswahl', mc_multi: 'Mehrfachauswahl', open: 'Offene Frage', scale: 'Skala' },
  en: { mc_single: 'Single choice', mc_multi: 'Multiple choice', open: 'Open question', scale: 'Scale' },
}

for (const [lang, size] of [
  ['de', 'small'],
  ['en', 'large'],
  ['en', 'small'],
  ['de', 'large'],
]) {
  test(`every tab shows the commands' figures (${lang}, ${size})`, async () => {
    const page = await archive(lang, size)
    const w = SIZES[size].width
    const overview = await host.invoke('stats_overview', { filter: ALL, lang: 'de' })
    await eventually(async () => (await kpi(page, 'sessions')) === String(overview.kpis.sessions))
    for (const k of ['questions_played', 'answers', 'avg_score_pct', 'participation_pct']) assert.equal(await kpi(page, k), String(overview.kpis[k] ?? ''))
    assert.deepEqual(
      await marks(page, 'activity'),
      everyMonth(overview.activity).map((a) => [monthLabel(a.month, lang), '', a.sessions]),
    )
    // The chart lists the types in the editor's order, whatever order the command gives.
    const typeMix = [...overview.type_mix].sort((a, b) => EDITOR_ORDER.indexOf(a.qtype) - EDITOR_ORDER.indexOf(b.qtype))
    const mix = typeMix.flatMap((m) =>
      [
        [m.played, 0],
        [m.answers, 1],
        [m.pool, 2],
      ].map(([v, i]) => [TYPE_NAMES[lang][m.qtype], i, v]),
    )
    const drawn = await marks(page, 'types')
    assert.equal(drawn.length, mix.length)
    assert.deepEqual(
      drawn.map(([l, , v]) => [l, v]),
      mix.map(([l, , v]) => [l, v]),
    )
    assert.deepEqual(
      await page.locator('[data-chart="types"] .zv-gbars__tick').allTextContents(),
      typeMix.map((m) => TYPE_NAMES[lang][m.qtype]),
    )
    await screenshot(page, `archive-overview-${lang}-${w}`)

    await openTab(page, 'topics')
    const topics = await host.invoke('stats_topics', { filter: ALL, lang: 'de' })
    await page.locator('[data-table="topics"] [data-row-key]').first().waitFor()
    await page.locator('[data-table="topics"] [data-col="name"]', { hasText: 'Mechanik' }).click()
    const mech = topics.rows.find((r) => r.name === 'Mechanik')
    const trend = await host.invoke('stats_topic_longitudinal', { filter: ALL, topicId: mech.topic_id })
    await eventually(async () => (await marks(page, 'topic-trend')).length === trend.filter((p) => p.score_pct !== null).length)
    assert.deepEqual(
      (await marks(page, 'topic-trend')).map((m) => m[2]),
      trend.map((p) => p.score_pct).filter((v) => v !== null),
    )
    await screenshot(page, `archive-topics-${lang}-${w}`)

    await openTab(page, 'times')
    await screenshot(page, `archive-times-${lang}-${w}`)

    await openTab(page, 'questions')
    const qs = await host.invoke('stats_questions', { filter: ALL, lang: 'de' })
    await eventually(async () => (await marks(page, 'items')).length === qs.rows.filter((r) => r.p !== null && r.disc !== null).length)
    assert.deepEqual(
      (await marks(page, 'items')).map((m) => m[0]).sort(),
      qs.rows
        .filter((r) => r.p !== null && r.disc !== null)
        .map((r) => r.title)
        .sort(),
    )
    await page.locator('[data-table="questions"] [data-col="title"]', { hasText: 'Hauptstadt' }).click()
    const detail = page.getByTestId('question-detail')
    await detail.waitFor()
    // Two answers per lesson stay below the minimum group size of 5.
    await detail.getByTestId('too-few').waitFor()
    const hist = await host.invoke('analysis_longitudinal', { questionId: seed.questions.mc })
    await eventually(async () => (await marks(page, 'question-history')).length === hist.points.length)
    await screenshot(page, `archive-question-${lang}-${w}`)
    await page.keyboard.press('Escape')

    await openTab(page, 'courses')
    const verlauf = (await host.invoke('stats_kurs_verlauf', { filter: ALL }))[0]
    const bo = verlauf.persons.find((p) => p.name === 'Bo')
    await page.locator('[data-table="verlauf"] [data-col="name"]', { hasText: 'Bo' }).click()
    // Bo missed the second lesson: one mark and a gap, no zero.
    await eventually(async () => (await marks(page, 'person-trend')).length === bo.right.filter((v) => v !== null).length)
    assert.deepEqual(
      (await marks(page, 'person-trend')).map((m) => m[2]),
      bo.right.filter((v) => v !== null),
    )
    // The exit tickets come from a command of their own, answered apart from the persons' figures.
    const tickets = await host.invoke('stats_ticket_verlauf', { filter: ALL })
    const tempo = async () => (await marks(page, 'tickets')).filter((m) => m[1] === 'tempo').map((m) => m[2])
    await eventually(async () =>
      isDeepStrictEqual(
        await tempo(),
        tickets.map((t) => t.tempo),
      ),
    ).catch(() => {})
    assert.deepEqual(
      await tempo(),
      tickets.map((t) => t.tempo),
    )
    await screenshot(page, `archive-courses-${lang}-${w}`)

    await openTab(page, 'patterns')
    await screenshot(page, `archive-patterns-${lang}-${w}`)
    await openTab(page, 'sessions')
    await page.locator('[data-table="sessions"] [data-row-key]').first().click()
    await page.getByTestId('items').waitFor()
    await screenshot(page, `archive-sessions-${lang}-${w}`)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
}

test('the period presets change the figures', async () => {
  const page = await archive('de', 'small')
  for (const preset of ['90d', '180d', 'year', 'all']) {
    await page.locator(`[data-testid="stats-preset"] [data-preset="${preset}"]`).click()
    const from =
      preset === 'all'
        ? null
        : await page.evaluate((days) => {
            const now = new Date()
            const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days)
            return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
          }, { '90d': 89, '180d': 179, year: 364 }[preset])
    const to =
      preset === 'all'
        ? null
        : await page.evaluate(() => {
            const d = new Date()
            return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
          })
    const want = await host.invoke('stats_overview', { filter: { ...ALL, from, to } })
    await eventually(async () => (await kpi(page, 'sessions')) === String(want.kpis.sessions))
    assert.equal(await kpi(page, 'answers'), String(want.kpis.answers))
    assert.equal(want.kpis.sessions, preset === '90d' ? 1 : 2)
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

async function sessionPage(prefs = {}) {
  const sessions = await host.invoke('archive_sessions', {})
  const first = sessions.find((s) => s.participant_count === 2)
  const page = await archive('de', 'large', { 'archive.tab': 'sessions', 'archive.selectedId': String(first.id), ...prefs })
  await page.getByTestId('session-analysis').waitFor()
  return { page, session: first }
}

test('a session opens with its analysis or its question list, as preset', async () => {
  for (const [flag, shown] of [
    ['1', 'items'],
    ['0', 'question-list'],
  ]) {
    const { page } = await sessionPage({ 'archive.analysisDefault': flag })
    await page.getByTestId(shown).waitFor()
    await page.context().close()
  }
})

/** The analysis's layout: an answer's width and its controls' line, cut field labels, tables that scroll sideways. */
const analysisLayout = (page, sq) =>
  page.evaluate((sq) => {
    const answer = document.querySelector(`[data-testid="answer-list"][data-sq="${sq}"] [data-testid="answer"]`)
    const box = (id) => answer.querySelector(`[data-testid="${id}"]`).closest('.q-field').querySelector('.q-field__control').getBoundingClientRect()
    const tops = ['grade', 'grade-comment', 'cluster'].map((id) => box(id).top)
    return {
      wide: answer.querySelector('[data-testid="answer-text"]').getBoundingClientRect().width > 200,
      oneLine: Math.max(...tops) - Math.min(...tops) < 2,
      cut: [...answer.querySelectorAll('.q-field__label')].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent),
      sideways: [...document.querySelectorAll('[data-table="bilanz"] .q-table__middle, [data-table="gbilanz"] .q-table__middle')]
        .filter((e) => e.scrollWidth > e.clientWidth + 1)
        .map((e) => e.closest('[data-table]').dataset.table),
    }
  }, sq)

test('grading, exclusion, answer groups, names and balances of one session', async () => {
  const { page, session } = await sessionPage()
  const detail = await host.invoke('archive_session_detail', { id: session.id })
  const open = detail.questions.find((q) => q.qtype === 'open')
  const mc = detail.questions.find((q) => q.qtype === 'mc_single')
  const item = (sq) => page.locator(`[data-testid="item"][data-sq="${sq}"]`)

  // An open answer: its text shown as text, graded with a comment, put into an answer group.
  await item(open.session_question_id).getByTestId('item-answers').click()
  const answers = item(open.session_question_id).getByTestId('answer')
  await eventually(async () => (await answers.count()) === 2)
  assert.ok((await answers.getByTestId('answer-text').allInnerTexts()).includes('Viel <b>gelernt</b>'))
  assert.equal(await page.locator('[data-testid="answer-text"] b').count(), 0)
  const ada = answers.filter({ hasText: 'Ada' })
  await ada.locator('[data-testid="grade"] input, input[data-testid="grade"]').fill('2')
  await ada.locator('[data-testid="grade-comment"] input, input[data-testid="grade-comment"]').fill('gut begründet')
  await ada.getByTestId('grade-save').click()
  await eventually(async () => {
    const a = (await host.invoke('analysis_answers', { sessionQuestionId: open.session_question_id })).find((x) => x.label === 'Ada')
    return a.grade === 2 && a.grade_comment === 'gut begründet'
  })
  await ada.locator('[data-testid="cluster"] input, input[data-testid="cluster"]').fill('Lernen')
  await ada.getByTestId('cluster-save').click()
  await eventually(async () => (await ada.getByTestId('answer-cluster').innerText()).includes('Lernen'))

  // The answer takes the row and its grading controls stay in one line, labels whole; the balance
  // tables show every column without scrolling sideways; in both window sizes.
  for (const size of ['large', 'small']) {
    await page.setViewportSize(SIZES[size])
    const want = { wide: true, oneLine: true, cut: [], sideways: [] }
    await eventually(async () => isDeepStrictEqual(await analysisLayout(page, open.session_question_id), want)).catch(() => {})
    assert.deepEqual(await analysisLayout(page, open.session_question_id), want, size)
  }

  // Leaving a question out sets its count to 0; taking it back restores it.
  const n = Number(await item(mc.session_question_id).getAttribute('data-n'))
  assert.equal(n, 2)
  await item(mc.session_question_id).getByTestId('question-exclude').click()
  await eventually(async () => (await item(mc.session_question_id).getAttribute('data-n')) === '0')
  await item(mc.session_question_id).getByTestId('question-exclude').click()
  await eventually(async () => (await item(mc.session_question_id).getAttribute('data-n')) === String(n))

  // Balances and the group balance as mean and sum.
  const bilanz = await host.invoke('stats_session_bilanz', { sessionId: session.id })
  const rows = page.locator('[data-table="bilanz"] [data-row-key]')
  await eventually(async () => (await rows.count()) === bilanz.participants.length)
  const g = (await host.invoke('stats_gruppen_bilanz', { sessionId: session.id })).groups[0]
  const single = () => page.locator('[data-table="gbilanz"] [data-row-key] [data-col="single"]').innerText()
  await page.locator('[data-testid="gbilanz-mass"] button', { hasText: 'Summe' }).click()
  await eventually(async () => (await single()) === String(g.single_sum))
  await page.locator('[data-testid="gbilanz-mass"] button', { hasText: 'Mittelwert' }).click()
  await eventually(async () => (await single()) === String(g.single_mean).replace('.', ','))

  // Anonymised names everywhere in the view.
  await page.getByTestId('anonymize').click()
  await eventually(async () => !(await page.getByTestId('session-analysis').innerText()).includes('Ada'))
  assert.ok((await answers.getByTestId('answer-name').allInnerTexts()).every((s) => /^Person \d$/.test(s)))
  await screenshot(page, 'archive-session-anonym-de-1920')

  // Below the minimum group size the distribution gives way to "too few answers".
  assert.ok(await item(mc.session_question_id).getByTestId('too-few').isVisible())
  await host.invoke('stats_mindestgroesse_set', { n: 1 })
  try {
    const again = (await sessionPage()).page
    await again.locator(`[data-testid="item"][data-sq="${mc.session_question_id}"] [data-testid="chart-bars"]`).waitFor()
    await again.context().close()
  } finally {
    await host.invoke('stats_mindestgroesse_set', { n: 5 })
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('raw exports of the filter and of one session, read back', async () => {
  const { page, session } = await sessionPage()
  for (const [open, scope, format] of [
    ['raw-export-open', 'filter', 'csv'],
    ['session-export', 'session', 'csv'],
    ['raw-export-open', 'filter', 'xlsx'],
    ['session-export', 'session', 'xlsx'],
  ]) {
    // The previous export's notice is gone first: counting notices races with its 6 s timeout.
    await eventually(async () => (await page.locator('.q-notification').count()) === 0, 30000)
    await page.getByTestId(open).click()
    const dialog = page.getByTestId('raw-export')
    await dialog.waitFor()
    await dialog.locator('[data-testid="raw-scope"] [role="radio"]', { hasText: scope === 'filter' ? 'Filters' : 'gewählte' }).click()
    await dialog.locator('[data-testid="raw-format"] [role="radio"]', { hasText: format === 'csv' ? 'CSV' : 'Excel' }).click()
    await dialog.getByTestId('raw-anon').click()
    await dialog.getByTestId('raw-start').click()
    // The test host asks for the path in a page dialog with the proposed name.
    const prompt = page.locator('.zv-pfad-dialog input')
    await prompt.waitFor()
    const proposed = await prompt.inputValue()
    const base = scope === 'filter' ? 'zentavio-rohdaten' : `zentavio-rohdaten-session-${session.id}`
    assert.equal(proposed, `${base}-anonym.${format}`)
    const path = join(host.dir, proposed)
    await prompt.fill(path)
    await page.locator('.zv-pfad-dialog button', { hasText: 'OK' }).click()
    await eventually(async () => (await page.locator('.q-notification').count()) > 0, 60000)
    const notice = page.locator('.q-notification').last()
    assert.match(await notice.innerText(), /Antworten exportiert/)
    const count = Number(/(\d+) Antworten/.exec(await notice.innerText())[1])
    const expected = scope === 'filter' ? (await host.invoke('archive_sessions', {})).reduce((n, s) => n + s.answer_count, 0) : session.answer_count
    assert.equal(count, expected)
    if (format === 'csv') {
      const text = readFileSync(path, 'utf8')
      assert.equal(text.charCodeAt(0), 0xfeff)
      const lines = text.slice(1).split(/\r?\n/).filter(Boolean)
      assert.ok(lines[0].split(';').includes('antwort'))
      assert.equal(lines.length - 1, count)
      assert.ok(!text.includes('Ada') && !text.includes(';Bo;'))
    } else {
      assert.equal(readFileSync(path).subarray(0, 2).toString(), 'PK')
    }
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('answer patterns: findings into a playlist, choices reordered after a confirmation', async () => {
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Muster' })
  for (const title of ['Erste', 'Zweite', 'Dritte'])
    await host.invoke('question_create', {
      input: {
        topic_id: topicId,
        qtype: 'mc_single',
        title,
        body_md: `${title}?`,
        options_json: JSON.stringify({
          choices: [
            { id: 'a', text_md: 'richtig und lang' },
            { id: 'b', text_md: 'nein' },
            { id: 'c', text_md: 'kaum' },
          ],
          correct: ['a'],
        }),
      },
    })
  const page = await archive('de', 'small', { 'archive.tab': 'patterns' })
  const rows = page.locator('[data-table="patterns"] [data-row-key]')
  await eventually(async () => (await rows.count()) >= 3)
  const before = await host.invoke('playlist_roots')
  await page.getByTestId('findings-playlist').click()
  await page.locator('.q-notification', { hasText: 'Playlist' }).waitFor()
  const made = (await host.invoke('playlist_roots')).filter((p) => !before.some((b) => b.id === p.id))
  assert.equal(made.length, 1)
  await page.getByTestId('findings-reorder').click()
  await page.locator('.q-dialog button', { hasText: 'Optionen neu ordnen' }).click()
  const done = page.locator('.q-notification', { hasText: 'Sicherung' })
  await done.waitFor()
  assert.match(await done.innerText(), /zentavio\.vor-umreihen-.*\.db/)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('the delete question names the question wall only where the session has one', async () => {
  const first = (await host.invoke('archive_sessions', {})).find((s) => s.participant_count === 2)
  const db = join(host.dir, 'zentavio.db')
  execFileSync('sqlite3', [
    db,
    `INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at) VALUES (${Number(first.id)}, 1, 'Eva', 'Noch einmal?', 'open', '2026-01-01 10:00:00')`,
  ])
  try {
    const { page } = await sessionPage()
    await page.getByTestId('qa-item').first().waitFor()
    await page.getByTestId('session-delete').click()
    const dialog = page.locator('.q-dialog')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /Rückfragen-Wand wird mit gelöscht/)
    await dialog.locator('button', { hasText: 'Abbrechen' }).click()
    await dialog.waitFor({ state: 'hidden' })
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    execFileSync('sqlite3', [db, `DELETE FROM session_qa WHERE session_id = ${Number(first.id)}`])
  }
})

test('deleting a session asks first and can be undone', async () => {
  const { page, session } = await sessionPage()
  await page.getByTestId('session-delete').click()
  const dialog = page.locator('.q-dialog')
  await dialog.waitFor()
  assert.match(await dialog.innerText(), /Papierkorb/)
  // A session without a question wall is not said to lose one.
  assert.doesNotMatch(await dialog.innerText(), /Rückfragen-Wand/)
  await screenshot(page, 'archive-delete-de-1920')
  await dialog.locator('button', { hasText: 'Löschen' }).click()
  await eventually(async () => !(await host.invoke('archive_sessions', {})).some((s) => s.id === session.id))
  await page.locator('.q-notification button', { hasText: 'Rückgängig' }).click()
  await page
    .locator('.q-notification', { hasText: 'wiederhergestellt' })
    .waitFor({ timeout: 5000 })
    .catch(async () => assert.fail(String(await page.locator('.q-notification').allInnerTexts())))
  await eventually(async () =>
    (await host.invoke('archive_sessions', {})).some((s) => s.answer_count === session.answer_count && s.started_at === session.started_at),
  )
  await eventually(async () => (await page.locator('[data-table="sessions"] [data-row-key]').count()) === (await host.invoke('archive_sessions', {})).length)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('a thousand sessions keep the page light, and the oldest is reachable', async () => {
  const big = await startHost()
  try {
    bareSessions(big, 1000)
    const page = await openPage(browser, big, '/cockpit/archive', { prefs: { 'archive.tab': 'sessions' } })
    const rows = page.locator('[data-table="sessions"] [data-row-key]')
    await rows.first().waitFor()
    assert.ok((await rows.count()) < 100, `${await rows.count()} rows in the page`)
    await page.locator('[data-table="sessions"] .q-table__middle').evaluate((el) => (el.scrollTop = el.scrollHeight))
    const oldest = page.locator('[data-table="sessions"] [data-col="join_code"]', { hasText: '000001' })
    await eventually(async () => (await oldest.count()) === 1)
    assert.ok((await rows.count()) < 100)
    await screenshot(page, 'archive-thousand-de-1280')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    await big.stop()
  }
})

// The statistics base's generated archive (lessons in early 2024, samples, exclusions, a second
// round): the page shows what the commands answer for it, and the presets tell the periods apart.
test('the generated statistics archive in a second host', { skip: !process.env.ZV_STATS_ARCHIVE && 'ZV_STATS_ARCHIVE names no generator' }, async () => {
  const gen = await startHost({ prepare: (dir) => execFileSync(process.env.ZV_STATS_ARCHIVE, [dir, '16']) })
  try {
    const page = await openPage(browser, gen, '/cockpit/archive', {
      size: 'large',
      prefs: { 'zentavio.locale': 'de', 'stats.preset': 'all', 'archive.tab': 'overview', 'hinweis.archive': '0' },
    })
    const all = await gen.invoke('stats_overview', { filter: ALL, lang: 'de' })
    assert.ok(all.kpis.sessions > 0)
    await eventually(async () => (await kpi(page, 'sessions')) === String(all.kpis.sessions))
    assert.equal(await kpi(page, 'answers'), String(all.kpis.answers))
    assert.deepEqual(
      await marks(page, 'activity'),
      everyMonth(all.activity).map((a) => [monthLabel(a.month, 'de'), '', a.sessions]),
    )
    assert.deepEqual(
      (await marks(page, 'roots')).map((m) => [m[0], m[2]]),
      all.root_topics.filter((r) => r.score_pct !== null).map((r) => [r.name, r.score_pct]),
    )
    await screenshot(page, 'archive-generated-overview-de-1920')
    // Years after the lessons, the last 90 days hold none of them.
    await page.locator('[data-testid="stats-preset"] [data-preset="90d"]').click()
    await eventually(async () => (await kpi(page, 'sessions')) === '0')
    await openTab(page, 'questions')
    const qs = await gen.invoke('stats_questions', { filter: ALL, lang: 'de' })
    assert.ok(qs.rows.length > 0)
    await page.locator('[data-testid="stats-preset"] [data-preset="all"]').click()
    await eventually(async () => (await marks(page, 'items')).length === qs.rows.filter((r) => r.p !== null && r.disc !== null).length)
    await screenshot(page, 'archive-generated-questions-de-1920')
    await openTab(page, 'sessions')
    await page.locator('[data-table="sessions"] [data-row-key]').first().click()
    await page.getByTestId('items').waitFor()
    await screenshot(page, 'archive-generated-session-de-1920')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    await gen.stop()
  }
})

test('a chosen topic narrows every figure: the session count, the monthly chart and the sessions tab', async () => {
  // A session of no topic (January 2020) beside the two lessons of "Mechanik".
  bareSessions(host, 1)
  const page = await archive('de', 'small')
  const all = await host.invoke('stats_overview', { filter: ALL })
  await eventually(async () => (await kpi(page, 'sessions')) === String(all.kpis.sessions))
  assert.ok((await marks(page, 'activity')).some((m) => m[0] === 'Jan. 2020'))
  await page.getByTestId('stats-topic').click()
  await page.locator('.q-menu .q-item', { hasText: 'Mechanik' }).click()
  const mech = await host.invoke('stats_overview', { filter: { ...ALL, topic_id: seed.topicId } })
  assert.equal(mech.kpis.sessions, 2)
  assert.deepEqual(
    mech.activity.map((p) => p.sessions).reduce((a, b) => a + b, 0),
    2,
  )
  await eventually(async () => (await kpi(page, 'sessions')) === '2')
  await eventually(async () => !(await marks(page, 'activity')).some((m) => m[0] === 'Jan. 2020'))
  await openTab(page, 'sessions')
  const rows = page.locator('[data-table="sessions"] [data-row-key]')
  await eventually(async () => (await rows.count()) === 2)
  assert.equal(await page.locator('[data-table="sessions"] [data-col="join_code"]', { hasText: '000001' }).count(), 0)
  await screenshot(page, 'archive-topic-sessions-de-1280')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// Two courses with different participation: each course's chart by question position shows its own.
test('the participation by question position follows the chosen course', async () => {
  const own = await startHost()
  try {
    const q = await own.invoke('question_create', {
      input: {
        qtype: 'mc_single',
        title: 'Hauptstadt',
        body_md: '?',
        options_json: JSON.stringify({
          choices: [
            { id: 'c1', text_md: 'Paris' },
            { id: 'c2', text_md: 'Lyon' },
          ],
          correct: ['c1'],
        }),
      },
    })
    const lesson = async (name, members, answering) => {
      const courseId = await own.invoke('course_create', { name, semester: 'WS', description: '' })
      const ids = []
      for (const m of members) ids.push(await own.invoke('participant_add', { courseId, name: m }))
      const join = await own.invoke('session_prepare', { courseId, joinMode: 'named', questionIds: [q] })
      const devs = []
      for (const [i, m] of members.entries()) devs.push(await device({ port: join.port, code: join.code, name: m, participantId: ids[i] }))
      await Promise.all(devs.map((d) => d.joined()))
      await own.invoke('session_open_question', { sqId: 1 })
      for (const d of devs.slice(0, answering)) await d.answer(1, { choice: 'c1' })
      await own.invoke('session_close_question', { sqId: 1 })
      await own.invoke('session_end')
      for (const d of devs) await d.close()
    }
    await lesson('Physik A', ['Ada', 'Bo'], 1)
    await lesson('Physik B', ['Cy'], 1)
    const page = await openPage(browser, own, '/cockpit/archive', {
      size: 'large',
      prefs: { 'zentavio.locale': 'de', 'stats.preset': 'all', 'hinweis.archive': '0' },
    })
    await page.locator('[data-testid="archive-tabs"] [data-tab="courses"]').click()
    await page.getByTestId('tab-courses').waitFor()
    const rates = () => page.locator('[data-chart="engagement"] [data-testid="chart-mark"]').evaluateAll((els) => els.map((e) => Number(e.dataset.value)))
    for (const [course, want] of [
      ['Physik A', [50]],
      ['Physik B', [100]],
    ]) {
      await page.getByTestId('course-pick').getByRole('button', { name: course }).click()
      await eventually(async () => isDeepStrictEqual(await rates(), want)).catch(() => {})
      assert.deepEqual(await rates(), want, course)
    }
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    await own.stop()
  }
})

test('at 1280×800 the sessions list keeps its counts and the code in view beside long names', async () => {
  const own = await startHost()
  try {
    const courseId = await own.invoke('course_create', { name: 'Experimentalphysik für das Lehramt an Gymnasien', semester: 'WS', description: '' })
    const root = await own.invoke('playlist_create', { name: 'Mechanik der starren Körper – Wiederholung vor der Klausur im Februar' })
    const q = await own.invoke('question_create', { input: { qtype: 'open', title: 'Warum', body_md: 'Warum rollt die Kugel?', options_json: '{}' } })
    await own.invoke('playlist_add_questions', { playlistId: root, questionIds: [q] })
    const { items } = await own.invoke('playlist_tree', { rootId: root })
    await own.invoke('session_prepare', { courseId, joinMode: 'anonymous', questionIds: [q], playlistItemIds: items.map((i) => i.id), playlistId: root })
    await own.invoke('session_end')
    for (const lang of ['de', 'en']) {
      const page = await openPage(browser, own, '/cockpit/archive', {
        size: 'small',
        prefs: { 'zentavio.locale': lang, 'stats.preset': 'all', 'hinweis.archive': '0', 'archive.tab': 'sessions' },
      })
      await page.locator('[data-table="sessions"] [data-row-key]').first().waitFor()
      const layout = await page.locator('[data-table="sessions"]').evaluate((table) => {
        const middle = table.querySelector('.q-table__middle')
        // The list's own box: what lies right of it is hidden under the analysis or the window's edge.
        const box = table.getBoundingClientRect()
        const heads = [...table.querySelectorAll('thead th[data-col]')].map((th) => ({ col: th.dataset.col, right: th.getBoundingClientRect().right }))
        return { sideways: middle.scrollWidth - middle.clientWidth, right: box.right, heads }
      })
      await screenshot(page, `archive-sessions-long-names-${lang}`)
      assert.ok(layout.sideways <= 1, `${lang}: the list scrolls sideways by ${layout.sideways} px`)
      for (const h of layout.heads) assert.ok(h.right <= layout.right + 1, `${lang}: column ${h.col} ends outside the list`)
      assert.deepEqual(
        layout.heads.map((h) => h.col),
        ['started_at', 'course_name', 'playlist_name', 'question_count', 'participant_count', 'answer_count', 'join_code'],
      )
      assert.deepEqual(page.errors, [])
      await page.context().close()
    }
  } finally {
    await own.stop()
  }
})
