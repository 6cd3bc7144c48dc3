// The cockpit's answer feed and the projector against the real test host: ideas read as ideas, a
// formula typed with a decimal comma is typeset in the display language's form on both screens, and
// a group answer a teammate replaced leaves the feed.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { openPage, screenshot, startHost, sharedBrowser } from './support/host.mjs'
import { device } from './support/device.mjs'
import { eventually } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))
const QUESTIONS = [
  ['ideas', 'Messideen', 'Wie messen wir g?', { max_ideas: 3, max_len: 120 }],
  ['formula', 'Fallweg', 'Der Weg nach der Zeit t?', { variables: ['g', 't'], answers: ['0.5*g*t^2'] }],
  ['mc_multi', 'Erhaltungsgrößen', 'Was bleibt erhalten?', { choices: choices('Impuls', 'Energie', 'Drehimpuls'), correct: ['c1', 'c2', 'c3'] }],
]

async function lesson(locale) {
  const host = await startHost({ locale })
  const ids = []
  for (const [qtype, title, body_md, options] of QUESTIONS)
    ids.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } }))
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: ids, questionLang: locale })
  return { host, ...join }
}
const feed = (page) => page.getByTestId('feed-answer').allInnerTexts()
/** Selects the question in the cockpit's plan, as the teacher does before reading its answers. */
const select = (page, title) => page.locator('[data-testid="live-plan"] [data-kind="entry"]', { hasText: title }).first().click()
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

for (const [lang, mark, size] of [
  ['de', '0,5', 'small'],
  ['en', '0.5', 'large'],
]) {
  test(`ideas, a formula and a replaced group answer in the cockpit (${lang})`, async () => {
    const { host, code, port } = await lesson(lang)
    const devices = []
    try {
      const page = await openPage(browser, host, '/cockpit/live', { size, prefs: { 'zentavio.locale': lang } })
      const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'small', prefs: { 'zentavio.locale': lang } })
      await page.getByTestId('live-header').waitFor()
      devices.push(await device({ port, code }), await device({ port, code }))
      await Promise.all(devices.map((d) => d.joined()))

      // Ideas: the two ideas, not the payload's JSON.
      await host.invoke('session_open_question', { sqId: 1 })
      await devices[0].answer(1, { ideas: ['Fallrohr mit Vakuumpumpe', 'Handyvideo auswerten'] })
      await page.getByTestId('feed-panel').locator('.q-item').first().click()
      await settles(() => feed(page), ['Fallrohr mit Vakuumpumpe\nHandyvideo auswerten'])
      assert.equal(await page.getByTestId('feed-answer').locator('li').count(), 2)
      await host.invoke('session_close_question', { sqId: 1 })

      // A formula typed with a decimal comma: typeset in the cockpit's feed and on the projector.
      await host.invoke('session_open_question', { sqId: 2 })
      await select(page, 'Fallweg')
      await devices[0].answer(2, { text: '0,5*g*t^2' })
      const typeset = page.getByTestId('feed-answer').locator('.katex')
      await typeset.first().waitFor()
      const tex = await page.getByTestId('feed-answer').locator('annotation').first().textContent()
      assert.equal(tex.replace('{,}', ','), `${mark} \\cdot g \\cdot t^{2}`)
      await host.invoke('session_close_question', { sqId: 2 })
      await host.invoke('session_reveal', { sqId: 2 })
      const label = beamer.locator('[data-testid="bar-label"]').first()
      await label.locator('.katex').waitFor()
      assert.equal((await label.locator('annotation').textContent()).replace('{,}', ','), `${mark} \\cdot g \\cdot t^{2}`)
      assert.doesNotMatch(await label.innerText(), /\*/)
      await screenshot(beamer, `answer-forms-formula-beamer-${lang}`)

      // Both phones in one group: the teammate's change replaces the first answer.
      await host.invoke('session_groups_plan', { nGroups: 1 })
      await host.invoke('session_groups_round', { round: 1 })
      await host.invoke('session_open_question', { sqId: 3 })
      await select(page, 'Erhaltungsgrößen')
      // The cockpit knows the group before its answers come (the matrix names it).
      await page.getByTestId('matrix-panel').locator('.q-item').first().click()
      await eventually(async () => (await page.getByTestId('matrix-name').allInnerTexts()).length === 2)
      await devices[0].answer(3, { choices: ['c1'] })
      await settles(() => feed(page).then((t) => t.length), 1)
      await devices[1].answer(3, { choices: ['c1', 'c2', 'c3'] })
      await settles(() => feed(page), [`A: Impuls, B: Energie, C: Drehimpuls`])
      await screenshot(page, `answer-forms-group-${lang}-${size}`)
      await host.invoke('session_groups_end')
      await host.invoke('session_end')
    } finally {
      for (const d of devices) await d.close()
      await host.stop()
    }
  })
}
