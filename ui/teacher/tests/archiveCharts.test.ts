// The evaluation charts: axes and gaps from the pure helpers, and the drawn marks for awkward data.
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, type Component } from 'vue'
import { i18n } from '../src/i18n'
import TrendChart from '../src/charts/TrendChart.vue'
import GroupedBars from '../src/charts/GroupedBars.vue'
import ItemScatter from '../src/charts/ItemScatter.vue'
import { labelStep, labelX, niceMax, segments, valueWithUnit, xAt, yAt } from '../src/charts/series'

describe('axes and line pieces', () => {
  it.each([
    [[], 1],
    [[0, 0], 1],
    [[null, undefined], 1],
    [[3], 5],
    [[7, 2], 10],
    [[100], 100],
    [[101], 200],
    [[1e9, 5], 1e9],
    [[NaN, 0.3], 0.5],
  ])('largest of %j gives an axis up to %d', (values, want) => {
    expect(niceMax(values as number[])).toBe(want)
  })

  it.each([
    [[1, 2, 3], [[0, 1, 2]]],
    [
      [1, null, 3],
      [[0], [2]],
    ],
    [[null, 0, 0, null], [[1, 2]]],
    [[], []],
    [[null], []],
  ])('%j breaks into %j', (values, want) => {
    expect(segments(values)).toEqual(want)
  })

  it('one point sits in the middle; a flat axis puts every value on the floor', () => {
    expect(xAt(0, 1, 0, 100)).toBe(50)
    expect(xAt(2, 3, 0, 100)).toBe(100)
    expect(yAt(5, 0, 0, 10, 110)).toBe(110)
    expect(yAt(500, 0, 100, 10, 110)).toBe(10)
  })

  it.each([
    // n labels, widest, span → every how many one is shown
    [12, 70, 572, 2],
    [7, 70, 572, 1],
    [30, 70, 572, 5],
    [1, 900, 572, 1],
    [5, 900, 572, 5],
    [4, 0, 572, 1],
  ])('%i labels %i wide in %i show every %i-th', (n, widest, span, want) => {
    expect(labelStep(n, widest, span)).toBe(want)
    // The labels shown, side by side, fit the span.
    const shown = Math.ceil(n / want)
    if (widest <= span) expect(shown * widest + (shown - 1) * 8).toBeLessThanOrEqual(span)
  })

  it('an axis label at an edge moves inward until it reads whole', () => {
    expect(labelX(616, 72, 2, 638)).toBe(602)
    expect(labelX(10, 72, 2, 638)).toBe(38)
    expect(labelX(300, 72, 2, 638)).toBe(300)
    expect(labelX(300, 900, 2, 638)).toBe(320)
  })
})

let host: HTMLElement | null = null
afterEach(() => {
  host?.remove()
  host = null
})

async function draw(component: Component, props: Record<string, unknown>): Promise<HTMLElement> {
  host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(component, props) })
  app.use(i18n)
  const errors: unknown[] = []
  app.config.errorHandler = (e) => errors.push(e)
  app.mount(host)
  await nextTick()
  expect(errors).toEqual([])
  return host
}
const marks = (el: HTMLElement) =>
  [...el.querySelectorAll('[data-testid="chart-mark"]')].map((m) => [m.getAttribute('data-label'), m.getAttribute('data-value')])

describe('drawn charts', () => {
  it('a missed session is a gap in the line, not a zero', async () => {
    const el = await draw(TrendChart, { labels: ['1.3.', '8.3.', '15.3.'], series: [{ name: 'Ada', values: [50, null, 0] }], max: 100 })
    expect(marks(el)).toEqual([
      ['1.3.', '50'],
      ['15.3.', '0'],
    ])
    expect(el.querySelector('[data-testid="trend-series"]')!.getAttribute('data-segments')).toBe('2')
    expect(el.querySelectorAll('polyline')).toHaveLength(0)
  })

  it.each<[string, Component, Record<string, unknown>, number]>([
    ['a trend without series', TrendChart, { labels: [], series: [] }, 0],
    ['a trend of one point with a count of 10^9', TrendChart, { labels: ['x'], series: [{ name: 'n', values: [1e9] }] }, 1],
    ['bars of zero totals', GroupedBars, { groups: [{ label: 'mc_single', values: [0, 0] }], seriesNames: ['a', 'b'] }, 2],
    [
      'bars with missing members',
      GroupedBars,
      {
        groups: [
          { label: 'x', values: [null, undefined as any, 3] },
          { label: 'y', values: [] },
        ],
      },
      1,
    ],
    [
      'a scatter with items lacking a value',
      ItemScatter,
      {
        points: [
          { id: 1, label: 'A', x: null, y: 0.2 },
          { id: 2, label: 'B', x: 0.4, y: -0.3 },
        ],
      },
      1,
    ],
  ])('%s draws without error', async (_name, component, props, n) => {
    const el = await draw(component, props)
    expect(marks(el)).toHaveLength(n)
    for (const node of el.querySelectorAll('[x],[y],[cx],[cy],[height],[width]'))
      for (const a of ['x', 'y', 'cx', 'cy', 'height', 'width'])
        if (node.hasAttribute(a)) expect(Number.isFinite(Number(node.getAttribute(a))), `${a} of ${node.tagName}`).toBe(true)
  })

  // Slanted names end at their group's middle and run down to the left: the first must not start
  // left of what the chart shows. 6 px a character is the least an 11 px font takes.
  it.each([
    ['ten long type names', Array.from({ length: 10 }, (_, i) => `Mehrfachauswahl ${i}`)],
    ['eighteen short names', Array.from({ length: 18 }, (_, i) => `Skala ${i}`)],
  ])('%s slanted stay inside the chart on the left', async (_name, labels) => {
    const el = await draw(GroupedBars, { groups: labels.map((label) => ({ label, values: [1, 2] })) })
    const first = el.querySelector('[data-slanted="1"]')!
    const anchor = Number(/translate\(([-\d.]+)/.exec(first.getAttribute('transform')!)![1])
    const reach = first.textContent!.length * 6 * Math.cos((40 * Math.PI) / 180)
    const left = Number(el.querySelector('svg')!.getAttribute('viewBox')!.split(' ')[0])
    expect(left).toBeLessThanOrEqual(anchor - reach)
  })
  // A type name is read whole under its bars ("Multiple choi…" was cut), level or slanted, and the
  // slanted ones reach no lower than the chart; only an overlong name is shortened.
  const TYPES_EN = [
    'Budget',
    'Cloze',
    'Estimate',
    'Formula',
    'Grid',
    'Hotspot',
    'Idea wall',
    'Notice',
    'Matching',
    'Multiple choice',
    'Single choice',
    'Number',
    'Open question',
    'Order',
    'Poll',
    'Poll (several)',
    'Ranking',
    'Scale',
    'Word cloud',
  ]
  const LONG = 'Eine sehr lange Gruppenbezeichnung aus einem Import'
  it.each([
    [
      'four German type names, level',
      ['Mehrfachauswahl', 'Einfachauswahl', 'Offene Frage', 'Skala'],
      false,
      ['Mehrfachauswahl', 'Einfachauswahl', 'Offene Frage', 'Skala'],
    ],
    ['every English type name, slanted', TYPES_EN, true, TYPES_EN],
    ['an overlong name among many, slanted and shortened', [LONG, ...TYPES_EN], true, [`${LONG.slice(0, 27)}…`, ...TYPES_EN]],
  ])('%s', async (_name, labels, slanted, shown) => {
    const el = await draw(GroupedBars, { groups: labels.map((label) => ({ label, values: [1, 2, 3] })) })
    const ticks = [...el.querySelectorAll('.zv-gbars__tick')]
    expect(ticks.map((t) => t.textContent)).toEqual(shown)
    expect(ticks.every((t) => (t.getAttribute('data-slanted') === '1') === slanted)).toBe(true)
    const height = Number(el.querySelector('svg')!.getAttribute('viewBox')!.split(' ')[3])
    for (const t of ticks.filter(() => slanted)) {
      const top = Number(/translate\([-\d.]+ ([-\d.]+)\)/.exec(t.getAttribute('transform')!)![1])
      expect(top + t.textContent!.length * 6 * Math.sin((40 * Math.PI) / 180)).toBeLessThanOrEqual(height)
    }
  })
  it('names that fit stay level and the chart keeps its left edge', async () => {
    const el = await draw(GroupedBars, {
      groups: [
        { label: 'Skala', values: [1] },
        { label: 'Offen', values: [2] },
      ],
    })
    expect(el.querySelector('[data-slanted="1"]')).toBeNull()
    expect(el.querySelector('svg')!.getAttribute('viewBox')!.split(' ')[0]).toBe('0')
  })

  it('a label from a device stays text', async () => {
    const el = await draw(GroupedBars, { groups: [{ label: '<img src=x onerror=alert(1)>', values: [1] }] })
    expect(el.querySelector('img')).toBeNull()
    expect(el.textContent).toContain('<img src=x')
  })
})

// The trend axis and its points write a percentage as the language does: "100 %" beside "67,6 %" in
// German, "100%" beside "67.6%" in English; other units as given.
describe('values with their unit', () => {
  it.each([
    [100, 'de', ' %', '100\u00a0%'],
    [67.6, 'de', ' %', '67,6\u00a0%'],
    [100, 'en', ' %', '100%'],
    [67.6, 'en', ' %', '67.6%'],
    [0, 'en', ' %', '0%'],
    [12.25, 'de', ' s', '12,3 s'],
    [null, 'en', ' %', '– %'],
  ])('%j in %s with %j reads %j', (v, locale, unit, want) => expect(valueWithUnit(v as number | null, locale, unit)).toBe(want))
})
