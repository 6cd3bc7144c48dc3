// What a phone shows of a revealed result, on the scripted host: the figures must be the ones the
// chart carries, worded as the projector words them and written in the phone's language.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { after, before, describe, it } from 'node:test'
import { eventually, launchBrowser, screenshot } from './support/session.mjs'
import { scriptedPhone } from './support/scripted.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const closed = (qtype, options, extra = {}) => ({
  sq_id: 1,
  qtype,
  title: 'Freier Fall',
  body_md: 'Wie fällt ein Körper?',
  round: 1,
  options,
  closed: true,
  deadline_ms: null,
  server_now_ms: Date.now(),
  lang: 'de',
  ...extra,
})

/** A phone whose question 1 is closed and revealed with `chart`; `mine` is the own answer. */
async function revealed(question, chart, { mine, locale = 'de-DE', lang = 'de', cid } = {}) {
  const phone = await scriptedPhone(browser, {
    locale,
    stored: { ...(mine ? { mine: { 1: mine } } : {}), ...(cid ? { cid } : {}) },
    state: { lang, active: { ...question, lang }, answered: mine ? [1] : [], reveal: { sq_id: 1, chart } },
  })
  await phone.page.locator(`[data-test=reveal][data-kind=${chart.kind}]`).waitFor()
  return phone
}
const shown = (page) => page.locator('[data-test=reveal]').innerText()

// The start of an author's idea keys as the host makes them: SHA-256 of the author's key and the
// question's id (8 bytes, least significant first), its first ten hex digits and a dash.
function ideaKeyPrefix(author, sqId) {
  const id = Buffer.alloc(8)
  id.writeBigUInt64LE(BigInt(sqId))
  return `${createHash('sha256')
    .update(Buffer.concat([Buffer.from(author), id]))
    .digest('hex')
    .slice(0, 10)}-`
}

describe('the idea wall on the phone', () => {
  // As the host builds it: every idea names its group, "" for none; the groups carry their sizes. The
  // phone's own idea carries its author's key; a classmate's idea of the same text is not the phone's.
  const ideas = [
    ['Fallrohr mit Vakuumpumpe', 'Vakuum', 'k0'],
    ['Lichtschranken-Messung', 'Messmethoden', 'k1'],
    ['Handyvideo auswerten', '', `${ideaKeyPrefix('phone-1', 1)}0`],
    ['Kugel und Feder', '', 'k3'],
    ['Stroboskopaufnahme', '', 'k4'],
  ]
  const chart = {
    kind: 'ideas',
    count: 4,
    ideas: ideas.map(([text, group, key]) => ({ key, text, group })),
    groups: [
      { name: 'Messmethoden', size: 1 },
      { name: 'Vakuum', size: 1 },
    ],
  }
  it('files each idea under its group and keeps only the others below', async () => {
    const { page, context } = await revealed(closed('ideas', { max_ideas: 3 }), chart, { mine: { ideas: ['Handyvideo auswerten'] }, cid: 'phone-1' })
    try {
      const groups = await page
        .locator('[data-test=reveal-idea-group]')
        .evaluateAll((els) => els.map((el) => [el.querySelector('h4').innerText, [...el.querySelectorAll('li')].map((li) => li.innerText)]))
      assert.deepEqual(groups, [
        ['Messmethoden (1)', ['Lichtschranken-Messung']],
        ['Vakuum (1)', ['Fallrohr mit Vakuumpumpe']],
      ])
      assert.deepEqual(await page.locator('[data-test=reveal-ideas-rest] li').allInnerTexts(), [
        'Handyvideo auswerten',
        'Kugel und Feder',
        'Stroboskopaufnahme',
      ])
      assert.equal(await page.locator('[data-test=reveal-ideas-rest] li.mine').innerText(), 'Handyvideo auswerten')
      await screenshot(page, 'reveal-ideas-groups')
    } finally {
      await context.close()
    }
  })

  it("marks a group's own ideas by the group's key, not another group's idea of the same text", async () => {
    // The group "group-r1-g2" wrote "Kugel und Feder" and "Handyvideo auswerten"; the idea of the
    // same text under the key of a single pupil is not the group's.
    const slot = 'group-r1-g2'
    const groupChart = {
      ...chart,
      ideas: [
        { key: `${ideaKeyPrefix('phone-7', 1)}0`, text: 'Handyvideo auswerten', group: '' },
        { key: `${ideaKeyPrefix(slot, 1)}0`, text: 'Kugel und Feder', group: '' },
        { key: `${ideaKeyPrefix(slot, 1)}1`, text: 'Handyvideo auswerten', group: '' },
      ],
      groups: [],
    }
    const phone = await scriptedPhone(browser, {
      stored: { cid: 'phone-1' },
      state: {
        lang: 'de',
        active: { ...closed('ideas', { max_ideas: 3 }), lang: 'de' },
        answered: [1],
        group: { round: 1, rounds_total: 1, group_name: 'Gruppe 2', members: ['Anna', 'Ben'], slot },
        group_answers: [{ sq_id: 1, payload: { ideas: ['Kugel und Feder', 'Handyvideo auswerten'] }, by: 'Anna' }],
        reveal: { sq_id: 1, chart: groupChart },
      },
    })
    try {
      await phone.page.locator('[data-test=reveal][data-kind=ideas]').waitFor()
      const marks = await phone.page.locator('[data-test=reveal-ideas-rest] li').evaluateAll((els) => els.map((el) => [el.innerText, el.dataset.mine === '1']))
      assert.deepEqual(marks, [
        ['Handyvideo auswerten', false],
        ['Kugel und Feder', true],
        ['Handyvideo auswerten', true],
      ])
    } finally {
      await phone.context.close()
    }
  })
})

describe('wording of the counts beside the projector', () => {
  const cloze = {
    kind: 'cloze',
    count: 8,
    correct_count: 4,
    gaps_i18n: {},
    gaps: [
      { solutions: ['konstant'], correct_count: 6 },
      { solutions: ['9,81'], correct_count: 6 },
    ],
  }
  const order = {
    kind: 'order',
    count: 8,
    correct_count: 5,
    correct_order: ['c', 'a', 'b'],
    items: [
      { id: 'a', text_md: 'Bewegungsenergie' },
      { id: 'b', text_md: 'Wärme' },
      { id: 'c', text_md: 'Lageenergie' },
    ],
  }
  const CASES = [
    // 8 pupils, 4 with both gaps right, 12 of 16 gaps right: the head counts pupils, each gap its own.
    [
      'cloze',
      closed('cloze', {}, { body_md: 'Die Beschleunigung ist ⟦g0:8⟧ und beträgt ⟦g1:4⟧ m/s².' }),
      cloze,
      { gaps: ['konstant', '9,7'] },
      /^4 von 8 vollständig richtig\n[\s\S]*konstant ✓ \(6\/8\)[\s\S]*9,7 9,81 \(6\/8\)/,
    ],
    [
      'order',
      closed('order', { items: order.items }),
      order,
      { order: ['a', 'c', 'b'] },
      /^5 von 8 vollständig richtig\n[\s\S]*Bewegungsenergie \(Ihr Platz 1 · richtig: Platz 2\)\nLageenergie \(Ihr Platz 2 · richtig: Platz 1\)\nWärme \(Platz 3 ✓\)/,
    ],
  ]
  for (const [kind, question, chart, mine, want] of CASES) {
    it(`words the ${kind} result as the projector does`, async () => {
      const { page, context } = await revealed(question, chart, { mine })
      try {
        assert.match(await shown(page), want)
        await screenshot(page, `reveal-${kind}-wording`)
      } finally {
        await context.close()
      }
    })
  }
})

describe('scale bars', () => {
  // Bar heights must stand in the ratio of the counts, whatever room the labels take.
  for (const counts of [
    [0, 2, 3, 1],
    [3, 4, 1, 0],
    [1, 1, 1, 6],
  ]) {
    it(`draws ${counts.join(', ')} votes to scale`, async () => {
      const chart = {
        kind: 'scale',
        min: 1,
        max: 4,
        counts,
        count: counts.reduce((a, b) => a + b),
        mean: 2.5,
        median: 2.5,
        label_min: 'nie',
        label_max: 'immer',
      }
      const { page, context } = await revealed(closed('scale', { min: 1, max: 4 }), chart)
      try {
        const heights = await page.locator('[data-test=scale-bar]').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().height))
        const top = Math.max(...counts)
        const tallest = Math.max(...heights)
        assert.ok(tallest >= 40, `the tallest bar is ${tallest} px`)
        heights.forEach((h, i) => assert.ok(Math.abs(h - (tallest * counts[i]) / top) <= 1, `bar ${i}: ${heights} for ${counts}`))
      } finally {
        await context.close()
      }
    })
  }
})

describe("numbers and formulas in the phone's language", () => {
  const choices = { kind: 'choices', choices: ['a', 'b'], counts: [5, 2], respondents: 7, correct: ['a'], grouped: false }
  const choiceQ = closed('mc_single', {
    choices: [
      { id: 'a', text_md: 'gleich schnell' },
      { id: 'b', text_md: 'die schwere zuerst' },
    ],
  })
  const scale = { kind: 'scale', min: 1, max: 5, counts: [0, 1, 1, 1, 1], count: 4, mean: 3.5, median: 3.5, label_min: '', label_max: '' }
  const formula = {
    kind: 'formula',
    count: 2,
    correct: 1,
    variables: ['g', 't'],
    groups: [
      { text: '0.5*g*t^2', count: 1, correct: true },
      { text: 'g*t', count: 1, correct: false },
    ],
  }
  const formulaQ = closed('formula', { variables: ['g', 't'] })
  const CASES = [
    ['de', 'de-DE', choiceQ, choices, null, [/71\u00a0%/], [/71%/]],
    ['en', 'en-US', choiceQ, choices, null, [/71%/], [/71\s%/]],
    ['de', 'de-DE', closed('scale', { min: 1, max: 5 }), scale, null, [/Mittelwert 3,5 · Median 3,5/], []],
    ['en', 'en-US', closed('scale', { min: 1, max: 5 }), scale, null, [/Mean 3\.5 · median 3\.5/], []],
    ['de', 'de-DE', formulaQ, formula, { text: '0,5*g*t^2' }, [/0,5/], [/0\.5/]],
    ['en', 'en-US', formulaQ, formula, { text: '0,5*g*t^2' }, [/0\.5/], [/0,5/]],
  ]
  for (const [lang, locale, question, chart, mine, wanted, unwanted] of CASES) {
    it(`writes the ${chart.kind} figures in ${lang}`, async () => {
      const { page, context } = await revealed(question, chart, { mine, locale, lang })
      try {
        // KaTeX draws the formula once its script has come: wait for the typeset form.
        if (chart.kind === 'formula') await eventually(async () => (await page.locator('[data-test=reveal] .katex').count()) >= 2)
        const text = await shown(page)
        for (const re of wanted) assert.match(text, re)
        for (const re of unwanted) assert.doesNotMatch(text, re)
        await screenshot(page, `reveal-${chart.kind}-${lang}`)
      } finally {
        await context.close()
      }
    })
  }
})
