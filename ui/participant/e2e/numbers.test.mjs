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

  it('reads a power of ten and digits of another script in a number-only answer, and stores one form', async () => {
    const live = await liveSession(browser, [FIELDS.number_only[0]])
    try {
      // [phone, typed, shown beside the field]: the old field dropped the "e" (13) and the Arabic-Indic digits.
      const typing = [
        [await phone(browser, live.session, { locale: 'de-DE' }), '1e3', '= 1\u00a0000'],
        [await phone(browser, live.session, { locale: 'de-DE' }), '١٢٣', '= 123'],
        [await phone(browser, live.session, { locale: 'de-DE' }), '1000,5', '= 1\u00a0000,5'],
        [await englishPhone(live.session), '1000.5', '= 1\u00a0000.5'],
      ]
      for (const [page, typed, shown] of typing) {
        await page.locator('[data-test=question]').waitFor()
        await page.locator('[data-test=open-number]').pressSequentially(typed)
        assert.equal(await page.locator('[data-test=number-read]').innerText(), shown)
        // One field for the number, no second text field beside it.
        assert.equal(await page.locator('[data-test=open-text]').count(), 0)
        await page.locator('[data-test=send]').click()
        await page.locator('[data-test=sent]').waitFor()
      }
      const arrived = await eventually(async () => {
        const all = (await live.cockpit.events('session://answer_in')).filter((a) => a.sq_id === 1)
        return all.length === typing.length ? all : null
      })
      assert.deepEqual(arrived.map((a) => a.payload.text).sort(), ['1000', '1000.5', '1000.5', '123'])
      // The closed question shows each own answer as the phone writes numbers.
      await live.host.invoke('session_close_question', { sqId: 1 })
      for (const [page, , shown] of typing) {
        const own = page.locator('[data-test=own-line]')
        await own.waitFor()
        assert.equal(await own.innerText(), shown.slice(2))
        assert.deepEqual(page.errors, [])
      }
    } finally {
      await live.stop()
    }
  })

  // The German teacher's solution "1.000" is the same thousand as the stored "1000".
  for (const solution of ['1000', '1.000'])
    it(`grades a number in a cloze gap as the phone read it, on the host and on the phone alike (solution ${solution})`, async () => {
      const live = await liveSession(browser, [['cloze', 'Turm', `Der Turm ist {{${solution}}} m hoch.`, {}]])
      try {
        // [phone, typed, right]: a German "1.000" and an English "1,000" are the thousand, a German "1,000" is one.
        const typing = [
          [await phone(browser, live.session, { locale: 'de-DE' }), '1.000', true],
          [await englishPhone(live.session), '1,000', true],
          [await phone(browser, live.session, { locale: 'de-DE' }), '1,000', false],
        ]
        for (const [page, typed] of typing) {
          await page.locator('[data-test=question]').waitFor()
          await page.locator('[data-gap="0"]').fill(typed)
          await page.locator('[data-test=send]').click()
          await page.locator('[data-test=sent]').waitFor()
        }
        await eventually(async () => (await live.cockpit.events('session://answer_in')).length === typing.length)
        await live.host.invoke('session_close_question', { sqId: 1 })
        const rows = await live.host.invoke('analysis_answers', { sessionQuestionId: 1, lang: 'de' })
        assert.deepEqual(rows.map((r) => [r.answer_md, r.correct]).sort(), [
          ['1', false],
          ['1000', true],
          ['1000', true],
        ])
        await live.host.invoke('session_reveal', { sqId: 1 })
        for (const [page, , right] of typing) {
          const view = page.locator('[data-test=reveal][data-kind=cloze]')
          await view.waitFor()
          assert.equal(await view.locator('[data-gap-right]').count(), right ? 1 : 0)
          assert.deepEqual(page.errors, [])
        }
      } finally {
        await live.stop()
      }
    })

  it('shows the own estimate, the reference and the mean with group marks once revealed', async () => {
    const live = await liveSession(browser, [['estimate', 'Schall', 'Wie schnell ist der Schall?', { unit: 'm/s', reference: 1480 }]])
    try {
      const de = await phone(browser, live.session, { locale: 'de-DE' })
      const en = await englishPhone(live.session)
      for (const [page, typed] of [
        [de, '1200'],
        [en, '1,300'],
      ]) {
        await page.locator('[data-test=question]').waitFor()
        await page.fill('[data-test=number]', typed)
        await page.locator('[data-test=send]').click()
        await page.locator('[data-test=sent]').waitFor()
      }
      await eventually(async () => (await live.cockpit.events('session://answer_in')).length === 2)
      await live.host.invoke('session_close_question', { sqId: 1 })
      await live.host.invoke('session_reveal', { sqId: 1 })
      // Each line of the revealed estimate as the field beside it showed the number: with group marks.
      for (const [page, lines] of [
        [de, [/Referenz: 1\u00a0480 m\/s/, /Mittelwert: 1\u00a0250 m\/s/, /Ihre Antwort: 1\u00a0200 m\/s/]],
        [en, [/Reference: 1\u00a0480 m\/s/, /Mean: 1\u00a0250 m\/s/, /Your answer: 1\u00a0300 m\/s/]],
      ]) {
        const view = page.locator('[data-test=reveal][data-kind=estimate]')
        await view.waitFor()
        const text = await view.innerText()
        for (const line of lines) assert.match(text, line)
        assert.deepEqual(page.errors, [])
      }
      await screenshot(de, 'estimate-revealed-groups')
    } finally {
      await live.stop()
    }
  })

  it('says in words why a number cannot be read, and sends nothing', async () => {
    const live = await liveSession(browser, [FIELDS.estimate[0], FIELDS.budget[0]])
    try {
      const de = await phone(browser, live.session, { locale: 'de-DE' })
      const en = await englishPhone(live.session)
      for (const [page, typed, words] of [
        [de, '1.234,5,6', /Punkte trennen Tausender in Dreiergruppen \(1\.000\), das Komma die Dezimalstellen \(2,5\)/],
        [de, '12 m', /„m“ gehört nicht in eine Zahl/],
        [en, '1,2,3', /commas group thousands in threes \(1,000\), a point marks the decimals \(2\.5\)/],
        // 23 digits would be stored rounded, and shown as three different figures.
        [de, '12345678901234567890123', /mehr als 15 gültige Ziffern und ließe sich nur gerundet speichern/],
        [en, '12345678901234567890123', /more than 15 significant digits and could only be stored rounded/],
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
      // Nor is "-5" silently 0, nor more than the total silently the total.
      for (const [typed, words, kept] of [
        ['-5', /Bitte 0 oder mehr eingeben/, '0'],
        ['1.200', /höchstens 1000 Punkte möglich: 1000 eingetragen/, '1000'],
      ]) {
        await field.fill(typed)
        await field.blur()
        assert.match(await de.locator('[data-test=number-problem]').innerText(), words)
        assert.equal(await field.inputValue(), kept)
      }
      assert.deepEqual(de.errors, [])
    } finally {
      await live.stop()
    }
  })
})
