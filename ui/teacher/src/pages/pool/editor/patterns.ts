// Patterns in where and how the correct answers stand, over a set of choice questions, and what
// simple guessing strategies would score on them.
import { parseJson } from '../types'
import { clean } from './checks'

export interface PatternQuestion {
  qtype: string
  options_json?: unknown
}

interface Parsed {
  texts: string[]
  correct: boolean[]
  shuffle: boolean
}

export interface SingleStats {
  count: number
  /** Per position (0 = first): how often the correct option stands there, unshuffled questions only. */
  positions: number[]
  /** Questions counted for positions (unshuffled ones). */
  positionCount: number
  /** Expected share per position under a uniform spread, per position. */
  expectedShare: number[]
  uniquelyLongest: number
  uniquelyShortest: number
  /** Median of the correct option's length over the mean length of the others. */
  medianLengthRatio: number | null
  /** The longest run of consecutive unshuffled questions with the correct answer at the same position. */
  longestRun: number
}

export interface MultiStats {
  count: number
  /** Most frequent patterns ("+" correct, "-" wrong), top 8. */
  patterns: { pattern: string; count: number }[]
  /** "correct/options" → count. */
  correctCounts: { key: string; count: number }[]
  blockFront: number
  lastWrong: number
  meanCorrectLength: number | null
  meanWrongLength: number | null
}

export interface Strategy {
  key: 'random' | 'first' | 'longest' | 'allButLast' | 'all'
  /** Expected hit rate between 0 and 1, over the questions the strategy applies to. */
  rate: number
  questions: number
}

export interface Patterns {
  single: SingleStats
  multi: MultiStats
  strategies: Strategy[]
}

const len = (s: string) => [...s].length

function parse(q: PatternQuestion): Parsed | null {
  const o = parseJson<Record<string, any>>(q.options_json, {}) ?? {}
  const list = Array.isArray(o.choices) ? o.choices.filter((c: any) => c && typeof c === 'object') : []
  const correct = new Set(Array.isArray(o.correct) ? o.correct : [])
  return {
    texts: list.map((c: any) => clean(c.text_md)),
    correct: list.map((c: any) => correct.has(c.id)),
    shuffle: o.shuffle === true,
  }
}

function median(xs: number[]): number | null {
  if (!xs.length) return null
  const s = [...xs].sort((a, b) => a - b)
  const m = Math.floor(s.length / 2)
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}

const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null)

/** The questions that count: mc_single with exactly one correct option, mc_multi with at least two non-empty options. */
export function countedQuestions(qs: PatternQuestion[]): { single: Parsed[]; multi: Parsed[] } {
  const single: Parsed[] = []
  const multi: Parsed[] = []
  for (const q of qs) {
    const p = parse(q)
    if (!p) continue
    if (q.qtype === 'mc_single' && p.correct.filter(Boolean).length === 1 && p.texts.length >= 2) single.push(p)
    if (q.qtype === 'mc_multi' && p.texts.filter((t) => t !== '').length >= 2) multi.push(p)
  }
  return { single, multi }
}

function singleStats(qs: Parsed[]): SingleStats {
  const width = Math.max(0, ...qs.map((q) => q.texts.length))
  const positions = new Array(width).fill(0)
  const expected = new Array(width).fill(0)
  let positionCount = 0
  let longest = 0
  let shortest = 0
  const ratios: number[] = []
  let run = 0
  let best = 0
  let lastPos = -1
  for (const q of qs) {
    const at = q.correct.indexOf(true)
    const lengths = q.texts.map(len)
    const mine = lengths[at]
    const others = lengths.filter((_, i) => i !== at)
    if (others.every((l) => l < mine)) longest++
    if (others.every((l) => l > mine)) shortest++
    const otherMean = mean(others)
    if (otherMean) ratios.push(mine / otherMean)
    if (q.shuffle) {
      run = 0
      lastPos = -1
      continue
    }
    positionCount++
    positions[at]++
    for (let i = 0; i < q.texts.length; i++) expected[i] += 1 / q.texts.length
    run = at === lastPos ? run + 1 : 1
    lastPos = at
    best = Math.max(best, run)
  }
  return {
    count: qs.length,
    positions,
    positionCount,
    expectedShare: expected.map((e) => (positionCount ? e / positionCount : 0)),
    uniquelyLongest: longest,
    uniquelyShortest: shortest,
    medianLengthRatio: median(ratios),
    longestRun: best,
  }
}

function multiStats(qs: Parsed[]): MultiStats {
  const patterns = new Map<string, number>()
  const counts = new Map<string, number>()
  let blockFront = 0
  let lastWrong = 0
  const correctLengths: number[] = []
  const wrongLengths: number[] = []
  for (const q of qs) {
    const pattern = q.correct.map((c) => (c ? '+' : '-')).join('')
    patterns.set(pattern, (patterns.get(pattern) ?? 0) + 1)
    const k = q.correct.filter(Boolean).length
    const key = `${k}/${q.correct.length}`
    counts.set(key, (counts.get(key) ?? 0) + 1)
    if (k >= 1 && k < q.correct.length && q.correct.slice(0, k).every(Boolean)) blockFront++
    if (!q.correct[q.correct.length - 1]) lastWrong++
    q.texts.forEach((t, i) => (q.correct[i] ? correctLengths : wrongLengths).push(len(t)))
  }
  const sorted = (m: Map<string, number>) => [...m.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
  return {
    count: qs.length,
    patterns: sorted(patterns)
      .slice(0, 8)
      .map(([pattern, count]) => ({ pattern, count })),
    correctCounts: sorted(counts).map(([key, count]) => ({ key, count })),
    blockFront,
    lastWrong,
    meanCorrectLength: mean(correctLengths),
    meanWrongLength: mean(wrongLengths),
  }
}

function strategies(single: Parsed[], multi: Parsed[]): Strategy[] {
  const all = [...single, ...multi]
  const hit = (q: Parsed, pick: boolean[]) => q.correct.every((c, i) => c === pick[i])
  const rate = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0)
  const random = rate(all.map((q) => 1 / q.texts.length))
  // Always the first option: for shuffled questions it is a random one.
  const first = rate(
    all.map((q) => {
      if (q.shuffle) return 1 / q.texts.length
      return hit(
        q,
        q.texts.map((_, i) => i === 0),
      )
        ? 1
        : 0
    }),
  )
  const longest = rate(
    all.map((q) => {
      const lengths = q.texts.map(len)
      const max = Math.max(...lengths)
      const tops = lengths.map((l, i) => (l === max ? i : -1)).filter((i) => i >= 0)
      // Ties are broken at random.
      return (
        tops.filter((i) =>
          hit(
            q,
            q.texts.map((_, j) => j === i),
          ),
        ).length / tops.length
      )
    }),
  )
  const allButLastQs = multi.filter((q) => !q.correct[q.correct.length - 1] && q.correct.slice(0, -1).every(Boolean))
  const allQs = multi.filter((q) => q.correct.every(Boolean))
  return [
    { key: 'random', rate: random, questions: all.length },
    { key: 'first', rate: first, questions: all.length },
    { key: 'longest', rate: longest, questions: all.length },
    { key: 'allButLast', rate: multi.length ? allButLastQs.length / multi.length : 0, questions: multi.length },
    { key: 'all', rate: multi.length ? allQs.length / multi.length : 0, questions: multi.length },
  ]
}

export function answerPatterns(qs: PatternQuestion[]): Patterns {
  const { single, multi } = countedQuestions(qs)
  return { single: singleStats(single), multi: multiStats(multi), strategies: strategies(single, multi) }
}
