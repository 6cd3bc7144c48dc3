// One figure reads one way on every screen: a real session with simulated devices and a real phone
// page, its results on the cockpit, the projector, the phone and in the evaluation.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { devices as phones } from 'playwright-core'
import { launchBrowser, openPage, screenshot, startHost } from './support/host.mjs'
import { device } from './support/device.mjs'
import { eventually } from './support/bus.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))

/** Waits until read() gives the expected value, then asserts it, so a failure shows the last reading. */
async function shows(read, expected, message) {
  await eventually(async () => isDeepStrictEqual(await read(), expected)).catch(() => {})
  assert.deepEqual(await read(), expected, message)
}

/** A session over the given questions ([qtype, title, body_md, options]) in German. */
async function lesson(questions) {
  const host = await startHost()
  const questionIds = []
  for (const [qtype, title, body_md, options] of questions)
    questionIds.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } }))
  const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
  await host.invoke('playlist_add_questions', { playlistId, questionIds })
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds, playlistId, questionLang: 'de' })
  return { host, questionIds, code: join.code, port: join.port }
}

/** The participant page on an emulated German phone. */
async function phonePage({ port, code }) {
  const context = await browser.newContext({ ...phones['Pixel 5'], locale: 'de-DE' })
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.goto(`http://127.0.0.1:${port}/j/${code}`)
  return page
}

// Two people tick four boxes: each choice's share is of the two people on every screen (100 %,
// 50 %, 50 %), not of the four ticks (50 %, 25 %, 25 %), and the line says what it is of.
test('a multiple choice shows the share of people who chose each choice on cockpit, projector, phone and evaluation', async () => {
  const { host, questionIds, code, port } = await lesson([['mc_multi', 'Primzahlen', 'Welche sind Primzahlen?', { choices: choices('2', '4', '7'), correct: ['c1', 'c3'] }]])
  const ada = await device({ port, code, name: 'Ada' })
  try {
    const cockpit = await openPage(browser, host, '/cockpit/live', { size: 'large', prefs: { 'zentavio.locale': 'de' } })
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await ada.joined()
    const phone = await phonePage({ port, code })
    await host.invoke('session_open_question', { sqId: 1 })
    await phone.locator('[data-test=question]').waitFor()
    await phone.locator('[data-test=choice]').nth(0).click()
    await phone.locator('[data-test=choice]').nth(1).click()
    await phone.locator('[data-test=send]').click()
    await phone.locator('[data-test=sent]').waitFor()
    await ada.answer(1, { choices: ['c1', 'c3'] })
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })

    const shares = ['100\u00a0%', '50\u00a0%', '50\u00a0%']
    await shows(() => beamer.getByTestId('bar-value').allInnerTexts(), shares, 'projector')
    assert.match(await beamer.getByTestId('chart-count').innerText(), /^4 Auswahlen von 2 Personen · Prozent der Personen, die so gewählt haben/)
    const cockpitChart = cockpit.getByTestId('cockpit-chart')
    await shows(() => cockpitChart.getByTestId('bar-value').allInnerTexts(), shares, 'cockpit')
    const reveal = phone.locator('[data-test=reveal][data-kind=choices]')
    await reveal.waitFor()
    await shows(async () => (await reveal.locator('[data-test=reveal-share]').allInnerTexts()).map((t) => t.split('· ')[1]), shares, 'phone')
    assert.match(await reveal.locator('[data-test=reveal-head]').innerText(), /Prozent der Personen, die so gewählt haben/)
    await screenshot(beamer, 'figures-choices-beamer')
    await screenshot(phone, 'figures-choices-phone')

    // The evaluation's question detail reads the same.
    await host.invoke('session_end')
    await host.invoke('stats_mindestgroesse_set', { n: 1 })
    const archive = await openPage(browser, host, '/cockpit/archive', { size: 'large', prefs: { 'zentavio.locale': 'de', 'stats.preset': 'all', 'hinweis.archive': '0', 'archive.tab': 'questions' } })
    await archive.locator('[data-table="questions"] [data-col="title"]', { hasText: 'Primzahlen' }).click()
    const detail = archive.getByTestId('question-detail')
    await detail.waitFor()
    await shows(() => detail.getByTestId('bar-value').allInnerTexts(), shares, 'evaluation')
    assert.equal(questionIds.length, 1)
    for (const page of [cockpit, beamer, phone, archive]) assert.deepEqual(page.errors, [])
  } finally {
    await ada.close()
    await host.stop()
  }
})
