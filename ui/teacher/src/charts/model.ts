// Turns a result chart of the backend (its "kind" and that kind's members) together with the
// question's options into plain rows the chart components draw. Every member is checked: missing,
// mistyped or absurd data give empty rows or a neutral model, never an exception.
//
// API for pages: chartModel(chart, options) -> ChartModel; the components in this folder take a
// ChartModel (or the raw chart and options through ResultChart.vue).
import { scaleRange } from '../beamer/screen'

type Obj = Record<string, unknown>
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {})
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
const text = (v: unknown): string => (typeof v === 'string' ? v : '')
/** A count: a finite non-negative number, else 0. */
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0)
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

/** Whole percent of part over whole; 0 when the whole is 0. */
export function percent(part: number, whole: number): number {
  return whole > 0 ? Math.round((part / whole) * 100) : 0
}

export const letterOf = (i: number): string => (i < 26 ? String.fromCharCode(65 + i) : `${letterOf(Math.floor(i / 26) - 1)}${letterOf(i % 26)}`)

export interface Bar {
  key: string
  letter: string
  label: string
  count: number
  pct: number
  correct: boolean
  prevPct: number | null
  image?: string
}

export type ChartModel =
  | { kind: 'none' }
  | { kind: 'choices'; bars: Bar[]; respondents: number; selections: number; score: number | null; grouped: boolean; round: number }
  | {
      kind: 'scale'
      bars: Bar[]
      count: number
      mean: number | null
      labelMin: string
      labelMax: string
      rows: { label: string; bars: Bar[]; mean: number | null }[]
    }
  | { kind: 'numeric'; count: number; mean: number | null; answer: number | null; reference: string; unit: string; estimate: boolean }
  | { kind: 'order'; count: number; correct: number; correctOrder: string[] }
  | { kind: 'matching'; count: number; correct: number; image: string; alt: string; rows: { label: string; category: string; pct: number }[] }
  | { kind: 'cloze'; count: number; correct: number; gaps: { solution: string; correct: number }[] }
  | { kind: 'info'; mode: string; count: number; total: number; yes: number | null; no: number | null; yesLabel: string; noLabel: string }
  | { kind: 'open'; count: number }
  | { kind: 'wordcloud'; count: number; terms: { key: string; text: string; count: number }[] }
  | { kind: 'ranking'; count: number; bars: Bar[] }
  | { kind: 'budget'; count: number; total: number; bars: Bar[] }
  | { kind: 'ideas'; count: number; groups: { name: string; ideas: string[] }[] }
  | { kind: 'grid'; count: number; points: [number, number][]; means: { label: string; x: number; y: number }[]; labels: Record<string, string> }
  | { kind: 'formula'; count: number; correct: number; variables: string[]; groups: { text: string; count: number; correct: boolean }[] }
  | {
      kind: 'hotspot'
      count: number
      hits: number | null
      image: string
      alt: string
      points: [number, number][]
      regions: { x: number; y: number; w: number; h: number }[]
    }

/** Entries of an options list by id, for their texts. */
function textsById(list: unknown): Map<string, Obj> {
  const m = new Map<string, Obj>()
  for (const e of arr(list)) {
    const o = obj(e)
    if (typeof o.id === 'string') m.set(o.id, o)
  }
  return m
}

function choicesModel(c: Obj, options: Obj): ChartModel {
  const ids = arr(c.choices).filter((x): x is string => typeof x === 'string')
  const counts = arr(c.counts)
  const prev = Array.isArray(c.prev_counts) ? c.prev_counts : null
  const respondents = count(c.respondents)
  const correct = new Set(arr(c.correct).filter((x): x is string => typeof x === 'string'))
  const byId = textsById(options.choices)
  const selections = ids.reduce((s, _, i) => s + count(counts[i]), 0)
  const prevTotal = prev ? prev.reduce((s: number, v) => s + count(v), 0) : 0
  // Shares are of the people (or groups) who answered, as every screen and the evaluation show them:
  // where several could be picked, a choice's share is how many of them took it.
  const base = respondents > 0 ? respondents : selections
  const bars = ids.map((id, i) => {
    const o = byId.get(id) ?? {}
    return {
      key: id,
      letter: letterOf(i),
      label: text(o.text_md),
      count: count(counts[i]),
      pct: percent(count(counts[i]), base),
      correct: correct.has(id),
      prevPct: prev ? percent(count(prev[i]), prevTotal) : null,
      image: text(o.image) || undefined,
    }
  })
  const score = num(c.score)
  return { kind: 'choices', bars, respondents, selections, score, grouped: c.grouped === true, round: num(c.round) ?? 1 }
}

function stepBars(counts: unknown[], min: number, max: number): Bar[] {
  const total = counts.reduce((s: number, v) => s + count(v), 0)
  const bars: Bar[] = []
  for (let step = min, i = 0; step <= max; step++, i++) {
    bars.push({
      key: String(step),
      letter: String(step),
      label: '',
      count: count(counts[i]),
      pct: percent(count(counts[i]), total),
      correct: false,
      prevPct: null,
    })
  }
  return bars
}

/** The end labels stand beside the rows of the scale's first and last step, not below the last. */
function withEnds(bars: Bar[], labelMin: string, labelMax: string): Bar[] {
  if (bars.length) {
    bars[0].label = labelMin
    bars[bars.length - 1].label = bars.length > 1 ? labelMax : [labelMin, labelMax].filter(Boolean).join(' – ')
  }
  return bars
}

function scaleModel(c: Obj, options: Obj): ChartModel {
  // The counts start at the backend's min; an invalid range is 1 to 5 on both sides.
  const [min, max] = scaleRange({ min: c.min ?? options.min, max: c.max ?? options.max })
  const statements = textsById(options.statements)
  const labelMin = text(c.label_min) || text(options.label_min)
  const labelMax = text(c.label_max) || text(options.label_max)
  const rows = arr(c.statements).map((s) => {
    const o = obj(s)
    return {
      label: text(o.text_md) || text(statements.get(text(o.id))?.text_md),
      bars: withEnds(stepBars(arr(o.counts), min, max), labelMin, labelMax),
      mean: num(o.mean),
    }
  })
  return {
    kind: 'scale',
    bars: withEnds(stepBars(arr(c.counts), min, max), labelMin, labelMax),
    count: count(c.count),
    mean: num(c.mean),
    labelMin,
    labelMax,
    rows,
  }
}

function wordcloudModel(c: Obj): ChartModel {
  const cap = typeof c.max_terms === 'number' && Number.isInteger(c.max_terms) && c.max_terms >= 0 ? c.max_terms : Infinity
  const terms = arr(c.terms)
    .map(obj)
    .filter((t) => t.hidden !== true && text(t.text) !== '')
    .map((t) => ({ key: text(t.key), text: text(t.text), count: count(t.count) }))
    .slice(0, cap)
  return { kind: 'wordcloud', count: count(c.count), terms }
}

function pairOf(v: unknown): [number, number] | null {
  if (Array.isArray(v) && v.length >= 2) {
    const x = num(v[0])
    const y = num(v[1])
    return x !== null && y !== null ? [x, y] : null
  }
  const o = obj(v)
  const x = num(o.x)
  const y = num(o.y)
  return x !== null && y !== null ? [x, y] : null
}

export function chartModel(chart: unknown, optionsIn?: unknown): ChartModel {
  const c = obj(chart)
  const options = obj(optionsIn)
  switch (c.kind) {
    case 'choices':
      return choicesModel(c, options)
    case 'scale':
      return scaleModel(c, options)
    case 'numeric':
    case 'estimate':
      return {
        kind: 'numeric',
        estimate: c.kind === 'estimate',
        count: count(c.count),
        mean: num(c.mean),
        answer: num(c.answer),
        reference: typeof c.reference === 'number' || typeof c.reference === 'string' ? String(c.reference) : '',
        unit: text(c.unit),
      }
    case 'order': {
      const items = textsById(c.items)
      const order = arr(c.correct_order).filter((x): x is string => typeof x === 'string')
      return { kind: 'order', count: count(c.count), correct: count(c.correct_count), correctOrder: order.map((id) => text(items.get(id)?.text_md) || id) }
    }
    case 'matching': {
      const cats = textsById(c.categories)
      const matrix = obj(c.matrix)
      const n = count(c.count)
      const rows = arr(c.items)
        .map(obj)
        .filter((i) => typeof i.id === 'string')
        .map((i) => {
          const cat = text(i.category)
          return { label: text(i.text_md), category: text(cats.get(cat)?.text_md) || cat, pct: percent(count(obj(matrix[text(i.id)])[cat]), n) }
        })
      return { kind: 'matching', count: n, correct: count(c.correct_count), image: text(c.image), alt: text(c.alt), rows }
    }
    case 'cloze':
      return {
        kind: 'cloze',
        count: count(c.count),
        correct: count(c.correct_count),
        gaps: arr(c.gaps).map((g) => ({ solution: text(arr(obj(g).solutions)[0]), correct: count(obj(g).correct_count) })),
      }
    case 'info': {
      const yesno = c.mode === 'yesno'
      return {
        kind: 'info',
        mode: text(c.mode) || 'ok',
        count: count(c.count),
        total: count(c.total),
        yes: yesno ? count(c.yes) : null,
        no: yesno ? count(c.no) : null,
        yesLabel: text(c.yes_label),
        noLabel: text(c.no_label),
      }
    }
    case 'open':
      return { kind: 'open', count: count(c.count) }
    case 'wordcloud':
      return wordcloudModel(c)
    case 'ranking': {
      const n = count(c.count)
      const items = arr(c.items)
        .map(obj)
        .sort((a, b) => (num(a.mean_rank) ?? Infinity) - (num(b.mean_rank) ?? Infinity))
      const size = Math.max(1, items.length)
      // Bar length: rank 1 is the longest.
      const bars = items.map((i, k) => {
        const mean = num(i.mean_rank)
        return {
          key: text(i.id),
          letter: String(k + 1),
          label: text(i.text_md),
          count: mean ?? 0,
          pct: mean === null ? 0 : Math.round(((size + 1 - mean) / size) * 100),
          correct: false,
          prevPct: null,
        }
      })
      return { kind: 'ranking', count: n, bars }
    }
    case 'budget': {
      const bars = arr(c.items)
        .map(obj)
        .map((i, k) => {
          const share = num(i.share)
          return {
            key: text(i.id),
            letter: letterOf(k),
            label: text(i.text_md),
            count: num(i.mean) ?? 0,
            pct: share === null ? 0 : Math.round(share * 100),
            correct: false,
            prevPct: null,
          }
        })
      return { kind: 'budget', count: count(c.count), total: count(c.total) || 100, bars }
    }
    case 'ideas': {
      const groups = new Map<string, string[]>()
      for (const g of arr(c.groups)) groups.set(text(obj(g).name), [])
      for (const i of arr(c.ideas).map(obj)) {
        const g = text(i.group)
        if (!groups.has(g)) groups.set(g, [])
        groups.get(g)!.push(text(i.text))
      }
      return { kind: 'ideas', count: count(c.count), groups: [...groups].map(([name, ideas]) => ({ name, ideas })) }
    }
    case 'grid': {
      const labels = obj(c.labels)
      const itemTexts = textsById(labels.items)
      const means = arr(c.items)
        .map(obj)
        .flatMap((i) => {
          const p = pairOf(i.mean)
          return p ? [{ label: text(i.text_md) || text(itemTexts.get(text(i.id))?.text_md), x: p[0], y: p[1] }] : []
        })
      const points = arr(c.points).flatMap((p) => {
        const xy = pairOf(p)
        return xy ? [xy] : []
      })
      const l: Record<string, string> = {}
      for (const k of ['x_min', 'x_max', 'y_min', 'y_max']) l[k] = text(labels[k])
      return { kind: 'grid', count: count(c.count), points, means, labels: l }
    }
    case 'formula':
      return {
        kind: 'formula',
        count: count(c.count),
        correct: count(c.correct),
        variables: arr(c.variables).filter((x): x is string => typeof x === 'string'),
        groups: arr(c.groups).map((g) => ({ text: text(obj(g).text), count: count(obj(g).count), correct: obj(g).correct === true })),
      }
    case 'hotspot':
      return {
        kind: 'hotspot',
        count: count(c.count),
        hits: c.hits === null || c.hits === undefined ? null : count(c.hits),
        image: text(c.image),
        alt: text(c.alt),
        points: arr(c.points).flatMap((p) => {
          const xy = pairOf(p)
          return xy ? [xy] : []
        }),
        regions: arr(c.regions).flatMap((r) => {
          const o = obj(r)
          const [x, y, w, h] = [num(o.x), num(o.y), num(o.w), num(o.h)]
          return x !== null && y !== null && w !== null && h !== null ? [{ x, y, w, h }] : []
        }),
      }
    default:
      return { kind: 'none' }
  }
}

/** Font size of a word-cloud term, from 18 to 72 px by its share of the largest count. */
export function termSize(n: number, largest: number): number {
  if (!(largest > 0)) return 18
  return Math.round(18 + 54 * Math.sqrt(Math.min(1, n / largest)))
}

/** Keeps a loaded picture's aspect ratio in its style (--ratio), so that a stylesheet can size it to
 *  the room without distorting it or moving the marks laid over it. */
export function keepRatio(e: Event): void {
  const img = e.target as HTMLImageElement | null
  if (img?.naturalWidth && img.naturalHeight) img.style.setProperty('--ratio', String(img.naturalWidth / img.naturalHeight))
}
