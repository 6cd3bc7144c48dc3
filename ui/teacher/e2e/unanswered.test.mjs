// The evaluations page after a lesson in which one question was opened and closed without a single
// answer: it was asked all the same, so every tab counts and lists it, and the titles follow the
// language's order.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { startHost, launchBrowser, openPage, screenshot } from './support/host.mjs'
import { device } from './support/device.mjs'

async function eventually(fn, timeout = 15000) {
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
const ALL = { from: null, to: null, course_id: null, topic_id: null, include_samples: true }

before(async () => {
  browser = await launchBrowser()
  host = await startHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Mechanik' })
  const q = (qtype, title, options) =>
    host.invoke('question_create', { input: { topic_id: topicId, qtype, title, body_md: `${title}?`, options_json: JSON.stringify(options) } })
  const choices = [
    { id: 'c1', text_md: 'leicht' },
    { id: 'c2', text_md: 'schwer' },
  ]
  const ids = [
    await q('mc_single', 'Schätzen Sie: Fallzeit', { choices, correct: ['c1'] }),
    await q('poll', 'Schwierigkeit', { choices }),
    await q('mc_single', 'Fallhöhe', { choices, correct: ['c2'] }),
  ]
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: ids })
  const phone = await device({ port: join.port, code: join.code })
  await phone.joined()
  for (const sqId of [1, 2, 3]) {
    await host.invoke('session_open_question', { sqId })
    // The poll in the middle is closed before anybody answers.
    if (sqId !== 2) await phone.answer(sqId, { choice: 'c1' })
    await host.invoke('session_close_question', { sqId })
  }
  await host.invoke('session_end')
  await phone.close()
})
after(async () => {
  await browser?.close()
  await host?.stop()
})

const archive = (lang, size) =>
  openPage(browser, host, '/cockpit/archive', { size, prefs: { 'zentavio.locale': lang, 'stats.preset': 'all', 'hinweis.archive': '0' } })
const marks = (page, chart) =>
  page
    .locator(`[data-chart="${chart}"] [data-testid="chart-mark"]`)
    .evaluateAll((els) => els.map((e) => [e.dataset.label, e.dataset.series ?? '', Number(e.dataset.value)]))
const kpi = (page, key) => page.locator(`[data-testid="kpi"][data-key="${key}"]`).getAttribute('data-value')
const openTab = async (page, tab) => {
  await page.locator(`[data-testid="archive-tabs"] [data-tab="${tab}"]`).click()
  await page.getByTestId(`tab-${tab}`).waitFor()
}
const column = (page, table, col) => page.locator(`[data-table="${table}"] [data-row-key] [data-col="${col}"]`).allInnerTexts()
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

const POLL = { de: 'Abstimmung', en: 'Poll' }

for (const [lang, size] of [
  ['de', 'small'],
  ['en', 'large'],
]) {
  test(`the unanswered poll is asked on every tab (${lang})`, async () => {
    const page = await archive(lang, size)
    await eventually(async () => (await kpi(page, 'questions_played')) === '3')
    // The types chart: the poll was played once, got no answer, and is one question of the bank.
    await eventually(async () => (await marks(page, 'types')).some(([label]) => label === POLL[lang]))
    const poll = (await marks(page, 'types')).filter(([label]) => label === POLL[lang]).map(([, , v]) => v)
    assert.deepEqual(poll, [1, 0, 1])
    await screenshot(page, `unanswered-overview-${lang}`)

    await openTab(page, 'questions')
    // Every asked question in the language's order: "Schätzen" before "Schwierigkeit".
    await settles(() => column(page, 'questions', 'title'), ['Fallhöhe', 'Schätzen Sie: Fallzeit', 'Schwierigkeit'])
    const n = await page.locator('[data-table="questions"] [data-row-key]', { hasText: 'Schwierigkeit' }).locator('[data-col="n"]').innerText()
    assert.equal(n.trim(), '0')
    assert.deepEqual(await column(page, 'questions-never', 'title'), [])
    await screenshot(page, `unanswered-questions-${lang}`)

    await openTab(page, 'topics')
    await page.locator('[data-table="topics"] [data-row-key]').first().waitFor()
    const coverage = await page.locator('[data-table="topics"] [data-row-key]', { hasText: 'Mechanik' }).locator('[data-col="coverage"]').innerText()
    assert.match(coverage, /^3\/3 · 100\s?%$/)
    assert.deepEqual(page.errors ?? [], [])
  })
}

test('the commands count the unanswered poll as asked', async () => {
  const [overview, questions, topics] = await Promise.all([
    host.invoke('stats_overview', { filter: ALL, lang: 'de' }),
    host.invoke('stats_questions', { filter: ALL, lang: 'de' }),
    host.invoke('stats_topics', { filter: ALL, lang: 'de' }),
  ])
  assert.equal(overview.kpis.questions_played, 3)
  assert.equal(
    overview.type_mix.reduce((n, m) => n + m.played, 0),
    3,
  )
  const poll = questions.rows.find((r) => r.title === 'Schwierigkeit')
  assert.deepEqual({ qtype: poll?.qtype, uses: poll?.uses, n: poll?.n, p: poll?.p }, { qtype: 'poll', uses: 1, n: 0, p: null })
  assert.deepEqual(
    questions.never_played.map((r) => r.title),
    [],
  )
  const mech = topics.rows.find((r) => r.name === 'Mechanik')
  assert.deepEqual([mech.played_questions, mech.total_questions], [3, 3])
})
