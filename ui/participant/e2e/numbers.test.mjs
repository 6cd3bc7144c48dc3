// A number typed on a phone is stored as its language means it: "1.000" on a German phone is a
// thousand, "1,200" on an English one twelve hundred, in every field that takes a number.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { eventually, launchBrowser, liveSession, phone, screenshot } from './support/session.mjs'

let browser

/** A phone whose pupil has switched the page to English in the German lesson. */
async function englishPhone(session) {
  const page = await phone(browser, session, { locale: 'en-GB' })
  await page.locator('[data-test=question]').waitFor()
  await page.locator('[data-test=lang]').click()
  await page.getByText('Send').waitFor()
  return page
}

before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const items = [
  { id: 'a', text_md: 'Forschung' },
  { id: 'b', text_md: 'Lehre' },
]

// [question, how a phone types its number, the payload stored for "1.000" (German) and "1,200" (English)]
const FIELDS = {
  estimate: [
    ['estimate', 'Fernsehturm', 'Wie hoch ist er?', { unit: 'm', reference: 368 }],
    (p, typed) => p.fill('[data-test=number]', typed),
    { value: 1000 },
    { value: 1200 },
  ],
  numeric: [
    ['numeric', 'Dichte', 'Dichte von Aluminium?', { answer: 2700, tolerance: 50, unit: 'kg/m³' }],
    (p, typed) => p.fill('[data-test=number]', typed),
    { value: 1000 },
    { value: 1200 },
  ],
  number_only: [
    ['open', 'Zahl', 'Eine Zahl, bitte.', { number_only: true }],
    (p, typed) => p.locator('[data-test=open-number]').pressSequentially(typed),
    { text: '1000' },
    { text: '1200' },
  ],
  formula: [
    ['formula', 'Term', 'Ein Term in x.', { answers: ['1000*x'], variables: ['x'] }],
    (p, typed) => p.fill('[data-test=formula-input]', `${typed}x`),
    { text: '1000x' },
    { text: '1200x' },
  ],
  budget: [
    ['budget', 'Punkte', 'Verteilen Sie die Punkte.', { items, total: 1000 }],
    async (p, typed) => {
      const fields = p.locator('[data-test=budget-input]')
      await fields.nth(0).fill(typed)
      await fields.nth(0).blur()
    },
    { points: { a: 1000, b: 0 } },
    { points: { a: 1000, b: 0 } },
  ],
}

describe('a typed number on German and English phones', { concurrency: 2 }, () => {
  for (const [name, [question, type, german, english]] of Object.entries(FIELDS)) {
    it(`stores 1.000 and 1,200 as 1000 and 1200 (${name})`, async () => {
      const live = await liveSession(browser, [question])
      try {
        const de = await phone(browser, live.session, { locale: 'de-DE' })
        const en = await englishPhone(live.session)
        const sent = []
        const enTyped = name === 'budget' ? '1,000' : '1,200'
        for (const [page, typed, shown] of [
          [de, '1.000', '= 1\u00a0000'],
          [en, enTyped, `= ${enTyped.replace(',', '\u00a0')}`],
        ]) {
          await page.locator('[data-test=question]').waitFor()
          await type(page, typed)
          if (name === 'estimate' || name === 'numeric' || name === 'number_only')
            assert.match(await page.locator('[data-test=number-read]').innerText(), new RegExp(`^${shown}`))
          await page.locator('[data-test=send]').click()
          await page.locator('[data-test=sent]').waitFor()
          sent.push(page)
        }
        const arrived = await eventually(async () => {
          const all = (await live.cockpit.events('session://answer_in')).filter((a) => a.sq_id === 1)
          return all.length === 2 ? all : null
        })
        assert.deepEqual(new Set(arrived.map((a) => JSON.stringify(a.payload))), new Set([JSON.stringify(german), JSON.stringify(english)]))
        // What the store keeps reads the same.
        await live.host.invoke('session_close_question', { sqId: 1 })
        const stored = await eventually(async () => {
          const rows = await live.host.invoke('analysis_answers', { sessionQuestionId: 1, lang: 'en' })
          return rows.length === 2 ? rows : null
        })
        // The stored answers as the English evaluation writes them: the two numbers whole, no 1 or 1.2.
        const texts = stored.map((r) => r.answer_md).join(' | ')
        const numbers = texts
          .match(/\d[\d,.]*/g)
          .map((n) => Number(n.replace(/,/g, '')))
          .filter((n) => n !== 0)
        assert.deepEqual(numbers.sort(), name === 'budget' ? [1000, 1000] : [1000, 1200], texts)
        for (const page of sent) assert.deepEqual(page.errors, [])
        await screenshot(de, `number-${name}-german`)
      } finally {
        await live.stop()
      }
    })
  }

  it('says in words why a number cannot be read, and sends nothing', async () => {
    const live = await liveSession(browser, [FIELDS.estimate[0], FIELDS.budget[0]])
    try {
      const de = await phone(browser, live.session, { locale: 'de-DE' })
      const en = await englishPhone(live.session)
      for (const [page, typed, words] of [
        [de, '1.234,5,6', /Punkte trennen Tausender in Dreiergruppen \(1\.000\), das Komma die Dezimalstellen \(2,5\)/],
        [de, '12 m', /„m“ gehört nicht in eine Zahl/],
        [en, '1,2,3', /commas group thousands in threes \(1,000\), a point marks the decimals \(2\.5\)/],
      ]) {
        await page.locator('[data-test=question]').waitFor()
        await page.fill('[data-test=number]', typed)
        assert.match(await page.locator('[data-test=number-problem]').innerText(), words)
        assert.equal(await page.locator('[data-test=send]').isDisabled(), true)
      }
      // A budget's "2,5" is no 25 points: it is refused with a word.
      await live.host.invoke('session_close_question', { sqId: 1 })
      await live.host.invoke('session_open_question', { sqId: 2 })
      await de.locator('[data-test=question][data-qtype=budget]').waitFor()
      const field = de.locator('[data-test=budget-input]').first()
      await field.fill('2,5')
      await field.blur()
      assert.match(await de.locator('[data-test=number-problem]').innerText(), /ganze Zahl/)
      assert.equal(await field.inputValue(), '0')
      assert.deepEqual(de.errors, [])
    } finally {
      await live.stop()
    }
  })
})
