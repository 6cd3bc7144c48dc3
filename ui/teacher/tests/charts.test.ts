import { describe, it, expect, afterEach } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { i18n } from '../src/i18n'
import ResultChart from '../src/charts/ResultChart.vue'
import { chartModel, letterOf, percent, termSize } from '../src/charts/model'
import { layoutCloud, textWidth } from '../src/charts/cloud'
import { sketchLines, SKETCH_COLORS } from '../src/charts/sketch'
// Charts made by the backend's own builders from two simulated devices (e2e/support/capture-charts.mjs).
import fixtures from './fixtures/charts.json'

type Fixture = { chart: any; options: any; body_md: string }
const F = fixtures as Record<string, Fixture>
const model = (qtype: string) => chartModel(F[qtype].chart, F[qtype].options)

let host: HTMLElement | null = null
afterEach(() => {
  host?.remove()
  host = null
})

async function draw(chart: unknown, options: unknown, lang = 'de', body?: string): Promise<HTMLElement> {
  host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(ResultChart, { chart, options, lang, body }) })
  app.use(i18n)
  const errors: unknown[] = []
  app.config.errorHandler = (e) => errors.push(e)
  app.mount(host)
  await nextTick()
  expect(errors).toEqual([])
  return host
}
const texts = (el: HTMLElement, id: string) => [...el.querySelectorAll(`[data-testid="${id}"]`)].map((e) => e.textContent?.trim())

describe('chart models from the backend builders', () => {
  it.each([
    [
      'mc_single',
      [
        ['A', 'Paris', 50, true],
        ['B', 'Lyon', 50, false],
        ['C', 'Nizza', 0, false],
      ],
    ],
    [
      'mc_multi',
      [
        ['A', '2', 50, true],
        ['B', '4', 50, false],
        ['C', '7', 50, true],
      ],
    ],
    [
      'poll',
      [
        ['A', 'Rot', 100, false],
        ['B', 'Blau', 0, false],
      ],
    ],
  ])('%s: one bar per choice in chart order', (qtype, want) => {
    const m = model(qtype)
    expect(m.kind).toBe('choices')
    if (m.kind !== 'choices') return
    expect(m.bars.map((b) => [b.letter, b.label, b.pct, b.correct])).toEqual(want)
  })

  // Four groups picking several choices: each choice's share of the 4 groups, as the evaluation and the
  // phones show it, not of the 8 selections.
  it('gives each choice its share of the groups that answered', () => {
    const chart = { kind: 'choices', choices: ['a', 'b', 'c', 'd'], counts: [3, 1, 3, 1], respondents: 4, grouped: true, correct: ['a', 'c'] }
    const options = { choices: ['a', 'b', 'c', 'd'].map((id) => ({ id, text_md: id.toUpperCase() })) }
    const m = chartModel(chart, options)
    if (m.kind !== 'choices') throw new Error(m.kind)
    expect(m.bars.map((b) => [b.count, b.pct])).toEqual([
      [3, 75],
      [1, 25],
      [3, 75],
      [1, 25],
    ])
    expect(m).toMatchObject({ selections: 8, respondents: 4, grouped: true })
  })

  // A vertical list of steps: "gar nicht" beside step 1 and "sehr gut" beside step 5, not as an axis below 5.
  it('puts the end labels of a scale beside its first and last step', async () => {
    const chart = { kind: 'scale', min: 1, max: 5, counts: [0, 1, 2, 1, 0], count: 4, mean: 3, label_min: 'gar nicht', label_max: 'sehr gut' }
    const m = chartModel(chart, {})
    if (m.kind !== 'scale') throw new Error(m.kind)
    expect(m.bars.map((b) => [b.letter, b.label])).toEqual([
      ['1', 'gar nicht'],
      ['2', ''],
      ['3', ''],
      ['4', ''],
      ['5', 'sehr gut'],
    ])
    const el = await draw(chart, {}, 'de')
    expect(texts(el, 'bar-label')).toEqual(['gar nicht', '', '', '', 'sehr gut'])
    expect(el.querySelector('.zv-chart__ends')).toBeNull()
  })

  // The phones say "Mean"; an English result says the same, not the German average sign.
  it.each([
    ['de', /^4 Antworten · Ø /],
    ['en', /^4 answers · Mean: /],
  ])('a scale result names its mean in %s as the phones do', async (lang, want) => {
    const chart = { kind: 'scale', min: 1, max: 5, counts: [0, 1, 2, 1, 0], count: 4, mean: 3, label_min: '', label_max: '' }
    const before = i18n.global.locale.value
    i18n.global.locale.value = lang as 'de' | 'en'
    try {
      const el = await draw(chart, {}, lang)
      expect(texts(el, 'chart-count')[0]).toMatch(want)
    } finally {
      i18n.global.locale.value = before
    }
  })

  it('poll_multi counts more selections than respondents', () => {
    const m = model('poll_multi')
    expect(m).toMatchObject({ kind: 'choices', selections: 3, respondents: 2, score: null })
  })

  it.each([
    ['numeric', { kind: 'numeric', count: 2, mean: 9.9, answer: 9.81, unit: 'm/s²', estimate: false }],
    ['estimate', { kind: 'numeric', count: 2, mean: 3.75, answer: null, reference: '3.7', unit: 'Mio.', estimate: true }],
    ['order', { kind: 'order', count: 2, correct: 1, correctOrder: ['Merkur', 'Venus', 'Erde'] }],
    ['cloze', { kind: 'cloze', count: 2, correct: 1, gaps: [{ solution: 'Rom', correct: 1 }] }],
    ['info', { kind: 'info', mode: 'ok', count: 2, total: 2, yes: null, yesLabel: 'Verstanden' }],
    ['open', { kind: 'open', count: 2 }],
    ['formula', { kind: 'formula', count: 2, correct: 2 }],
    ['hotspot', { kind: 'hotspot', count: 2, hits: 1 }],
    ['budget', { kind: 'budget', count: 2, total: 100 }],
  ])('%s', (qtype, want) => expect(model(qtype)).toMatchObject(want))

  it('matching: per item its category with the share correct', () => {
    const m = model('matching')
    expect(m.kind === 'matching' && m.rows).toEqual([
      { label: 'Paris', category: 'Frankreich', pct: 50 },
      { label: 'Rom', category: 'Italien', pct: 100 },
    ])
  })

  it('scale: steps from the chart min to max with their counts', () => {
    const m = model('scale')
    expect(m.kind === 'scale' && m.bars.map((b) => [b.letter, b.count])).toEqual([
      ['1', 0],
      ['2', 0],
      ['3', 0],
      ['4', 1],
      ['5', 1],
    ])
  })

  it('scale with an invalid range counts from 1 to 5 like the backend', () => {
    const m = chartModel({ kind: 'scale', min: 3, max: 2, counts: [1, 0, 0, 0, 2] }, { min: 3, max: 2 })
    expect(m.kind === 'scale' && m.bars.map((b) => b.letter)).toEqual(['1', '2', '3', '4', '5'])
  })

  it('word cloud: hidden terms never, at most max_terms', () => {
    const terms = Array.from({ length: 14 }, (_, i) => ({ key: `t${i}`, text: `w${i}`, count: 14 - i, hidden: i === 0 || i === 5 }))
    const m = chartModel({ kind: 'wordcloud', count: 3, terms, max_terms: 10 })
    expect(m.kind === 'wordcloud' && m.terms.map((t) => t.text)).toEqual(['w1', 'w2', 'w3', 'w4', 'w6', 'w7', 'w8', 'w9', 'w10', 'w11'])
    expect(model('wordcloud')).toMatchObject({
      kind: 'wordcloud',
      terms: [
        { text: 'Toll!', count: 2 },
        { text: 'spannend', count: 1 },
      ],
    })
  })

  it('ideas and grid', () => {
    expect(model('ideas')).toMatchObject({ kind: 'ideas', groups: [{ name: '', ideas: ['Mehr Pausen', 'Exkursion'] }] })
    const g = model('grid')
    expect(g.kind === 'grid' && g.means.map((p) => p.label)).toEqual(['Mathe', 'Kunst'])
    expect(g.kind === 'grid' && g.points.length).toBe(4)
  })

  it('round two carries the round-one shares', () => {
    const m = chartModel({ kind: 'choices', choices: ['a', 'b'], counts: [3, 1], prev_counts: [1, 3], respondents: 4, correct: ['a'], score: 75, round: 2 }, {})
    expect(m.kind === 'choices' && m.bars.map((b) => [b.pct, b.prevPct])).toEqual([
      [75, 25],
      [25, 75],
    ])
  })
})

describe('bad chart data', () => {
  it.each([
    ['unknown kind', { kind: 'sparkline' }],
    ['no kind', { counts: [1] }],
    ['not an object', 'oops'],
    ['null', null],
    ['the none chart', { kind: 'none' }],
  ])('%s is the neutral chart', (_, chart) => expect(chartModel(chart).kind).toBe('none'))

  it.each([
    ['missing members', { kind: 'choices' }],
    ['zero totals', { kind: 'choices', choices: ['a'], counts: [0], respondents: 0 }],
    ['huge counts', { kind: 'choices', choices: ['a', 'b'], counts: [1e300, 'x'], respondents: 1e300 }],
    ['negative and NaN', { kind: 'choices', choices: ['a'], counts: [-4], respondents: NaN }],
  ])('choices with %s draw finite shares', (_, chart) => {
    const m = chartModel(chart, { choices: 'nope' })
    expect(m.kind).toBe('choices')
    if (m.kind === 'choices') for (const b of m.bars) expect(Number.isFinite(b.pct) && b.pct >= 0).toBe(true)
  })

  it.each(['numeric', 'scale', 'order', 'matching', 'cloze', 'info', 'open', 'wordcloud', 'ranking', 'budget', 'ideas', 'grid', 'formula', 'hotspot'])(
    '%s with nothing but its kind draws without an error',
    async (kind) => {
      const el = await draw({ kind, terms: 'x', items: [null, 3], points: [[1], 'p'], gaps: [null], matrix: 5 }, null)
      expect(el.querySelector('[data-testid="result-chart"]')?.getAttribute('data-kind')).toBe(kind)
    },
  )

  it('participant text stays text, never HTML', async () => {
    const el = await draw({ kind: 'ideas', count: 1, ideas: [{ text: '<img src=x onerror=alert(1)>', group: '' }], groups: [] }, {})
    expect(el.querySelector('img')).toBeNull()
    expect(texts(el, 'chart-idea')).toEqual(['<img src=x onerror=alert(1)>'])
  })

  it('option texts go through Markdown without raw HTML', async () => {
    const el = await draw(
      { kind: 'choices', choices: ['a', 'b'], counts: [1, 0], respondents: 1 },
      {
        choices: [
          { id: 'a', text_md: '<b onclick="x()">bold</b>' },
          { id: 'b', text_md: 'so *em*' },
        ],
      },
    )
    const [html, md] = el.querySelectorAll('[data-testid="bar-label"]')
    expect(html.querySelector('b')).toBeNull()
    expect(html.innerHTML).not.toContain('onclick')
    expect(html.querySelector('strong')?.textContent).toBe('bold')
    expect(md.querySelector('em')?.textContent).toBe('em')
  })
})

describe('charts in the DOM', () => {
  it.each([
    ['de', ['50\u00a0%', '50\u00a0%', '0\u00a0%'], '2 Antworten · 50\u00a0% erreicht'],
    ['en', ['50%', '50%', '0%'], '2 answers · 50% attained'],
  ])('choices in %s: values, tag and count line', async (lang, values, line) => {
    const el = await draw(F.mc_single.chart, F.mc_single.options, lang)
    expect(texts(el, 'bar-letter')).toEqual(['A', 'B', 'C'])
    expect(texts(el, 'bar-value')).toEqual(values)
    expect(texts(el, 'bar-correct')).toEqual([lang === 'de' ? 'richtig' : 'correct'])
    expect(texts(el, 'chart-count')).toEqual([line])
  })

  it.each([
    ['de', 'Mittelwert: 9,9 m/s²', 'Richtig: 9,81 m/s²'],
    ['en', 'Mean: 9.9 m/s²', 'Correct: 9.81 m/s²'],
  ])('numeric mean to at most two decimals, as the phones write it, in %s', async (lang, mean, answer) => {
    const el = await draw(F.numeric.chart, F.numeric.options, lang)
    expect(texts(el, 'chart-mean')).toEqual([mean])
    expect(texts(el, 'chart-answer')).toEqual([answer])
  })

  it.each([
    ['de', '0,5', '0.5'],
    ['en', '0.5', '0,5'],
  ])('formula groups typeset with the decimal mark of %s', async (lang, mark, other) => {
    const chart = {
      kind: 'formula',
      count: 2,
      correct: 1,
      variables: ['g', 't'],
      groups: [
        { text: '0.5*g*t^2', count: 1, correct: true },
        { text: 'g*t', count: 1, correct: false },
      ],
    }
    const el = await draw(chart, { variables: ['g', 't'] }, lang)
    const labels = [...el.querySelectorAll('[data-testid="bar-label"]')]
    expect(labels.map((l) => l.querySelector('.katex') !== null)).toEqual([true, true])
    // The annotation KaTeX keeps beside the drawing is the typeset source.
    const tex = labels[0].querySelector('annotation')?.textContent ?? ''
    expect(tex.replace('{,}', ',')).toContain(mark)
    expect(tex.replace('{,}', ',')).not.toContain(other)
    expect(labels[0].textContent).not.toContain('*')
  })

  it.each([
    ['de', 'Ø 3,5'],
    ['en', 'Mean: 3.5'],
  ])('the scale mean in %s as the phones write it', async (lang, mean) => {
    const el = await draw({ kind: 'scale', min: 1, max: 5, counts: [0, 1, 1, 1, 1], count: 4, mean: 3.5, median: 3.5 }, { min: 1, max: 5 }, lang)
    expect(texts(el, 'chart-count')[0]).toMatch(new RegExp(`${mean}(?![0-9])`))
  })

  it('selections line when people chose more than one', async () => {
    const el = await draw(F.poll_multi.chart, F.poll_multi.options, 'en')
    expect(texts(el, 'chart-count')).toEqual(['3 selections by 2 people · per cent of the people who chose it'])
  })

  it('cloze shows each gap with its first solution and right over total', async () => {
    const el = await draw(F.cloze.chart, F.cloze.options, 'de', F.cloze.body_md)
    expect(el.querySelector('[data-testid="chart-cloze"]')?.textContent?.trim()).toBe('Die Hauptstadt von Italien ist Rom (1/2).')
  })

  it('word cloud terms in the SVG', async () => {
    const el = await draw(F.wordcloud.chart, {}, 'de')
    expect(texts(el, 'cloud-term')).toEqual(['Toll!', 'spannend'])
  })
})

describe('helpers', () => {
  it.each([
    [0, 'A'],
    [2, 'C'],
    [25, 'Z'],
    [26, 'AA'],
    [27, 'AB'],
  ])('letter %i is %s', (i, want) => expect(letterOf(i)).toBe(want))
  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [0, 0, 0],
    [5, 0, 0],
  ])('%i of %i is %i %', (a, b, want) => expect(percent(a, b)).toBe(want))
  it('term size grows with the count, 18 to 72 px', () => {
    expect([termSize(0, 10), termSize(10, 10), termSize(20, 10), termSize(5, 0)]).toEqual([18, 72, 72, 18])
  })
  it('cloud rows never run past the width and keep every term', () => {
    const terms = Array.from({ length: 30 }, (_, i) => ({ key: String(i), text: 'wort'.repeat(1 + (i % 3)), count: i, size: 18 + i }))
    const { placed, height } = layoutCloud(terms, 1000)
    expect(placed).toHaveLength(30)
    for (const p of placed) {
      const w = Math.min(1000, textWidth(p))
      expect(p.x - w / 2).toBeGreaterThanOrEqual(-0.001)
      expect(p.x + w / 2).toBeLessThanOrEqual(1000.001)
    }
    expect(height).toBeGreaterThan(0)
  })
  // A word wider than the cloud as the window measures it is set smaller, never cut at the edge.
  it('sets a word smaller when the window measures it wider than the cloud', () => {
    const wide = (t: { text: string; size: number }) => [...t.text].length * t.size * 1.1
    const terms = [
      { key: 'r', text: 'Regenbogenfarbenspektrum', count: 9, size: 72 },
      { key: 's', text: 'Sonne', count: 1, size: 18 },
    ]
    const { placed } = layoutCloud(terms, 1000, wide)
    const long = placed.find((p) => p.key === 'r')!
    expect(long.size).toBeLessThan(72)
    expect(long.x - wide(long) / 2).toBeGreaterThanOrEqual(-0.001)
    expect(long.x + wide(long) / 2).toBeLessThanOrEqual(1000.001)
    expect(placed.find((p) => p.key === 's')!.size).toBe(18)
  })
  it.each([
    [
      'two large words',
      [
        ['Farbe', 72],
        ['Wärme', 72],
      ],
    ],
    [
      'large beside small',
      [
        ['Licht', 72],
        ['Ton', 18],
        ['Form', 40],
      ],
    ],
  ])('words in one cloud row keep a gap that grows with their size: %s', (_, list) => {
    const terms = (list as [string, number][]).map(([text, size], i) => ({ key: String(i), text, count: size, size }))
    const { placed } = layoutCloud(terms, 1000)
    const rows = new Map<number, typeof placed>()
    for (const p of placed) rows.set(p.y, [...(rows.get(p.y) ?? []), p])
    for (const row of rows.values()) {
      const sorted = [...row].sort((a, b) => a.x - b.x)
      for (let i = 1; i < sorted.length; i++) {
        const [l, r] = [sorted[i - 1], sorted[i]]
        const space = r.x - textWidth(r) / 2 - (l.x + textWidth(l) / 2)
        expect(space).toBeGreaterThanOrEqual(Math.max(l.size, r.size) * 0.5)
      }
    }
  })
  it.each([
    [
      'three colours',
      {
        v: 1,
        w: 1000,
        h: 700,
        s: [
          { c: 0, p: [0, 0, 10, 10] },
          { c: 2, p: [5, 5] },
        ],
      },
      [
        { color: SKETCH_COLORS[0], points: '0,0 10,10' },
        { color: SKETCH_COLORS[2], points: '5,5 5,5' },
      ],
    ],
    [
      'a stroke off the canvas is dropped',
      {
        s: [
          { c: 0, p: [1001, 0] },
          { c: 1, p: [1, 700] },
        ],
      },
      [{ color: SKETCH_COLORS[1], points: '1,700 1,700' }],
    ],
    [
      'unknown colour and odd points',
      {
        s: [
          { c: 3, p: [1, 1] },
          { c: 0, p: [1, 2, 3] },
        ],
      },
      [],
    ],
    ['not a sketch', 'x', []],
  ])('sketch: %s', (_, sketch, want) => expect(sketchLines(sketch)).toEqual(want))
})
