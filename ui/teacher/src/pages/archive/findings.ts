// Answer patterns per question: which choice questions give their correct answer away by position or
// length, and a new order of their choices that spreads the correct ones over the positions.
import { parseJson } from '../pool/types'

export type FindingKey = 'position' | 'longest' | 'shortest' | 'blockFront'

export interface PatternRow {
  id: number
  title: string
  qtype: string
  options_json?: unknown
}

export interface QuestionFindings {
  id: number
  title: string
  keys: FindingKey[]
  /** Choice ids in their current order. */
  order: string[]
  correct: string[]
  shuffle: boolean
}

interface Choice {
  id: string
  text: string
  correct: boolean
}

function choicesOf(row: PatternRow): { choices: Choice[]; shuffle: boolean } {
  const o = parseJson<Record<string, any>>(row.options_json, {}) ?? {}
  const right = new Set(Array.isArray(o.correct) ? o.correct : [])
  const list = Array.isArray(o.choices) ? o.choices.filter((c: any) => c && typeof c.id === 'string') : []
  return { choices: list.map((c: any) => ({ id: c.id, text: String(c.text_md ?? '').trim(), correct: right.has(c.id) })), shuffle: o.shuffle === true }
}

const uniquely = (lengths: number[], i: number, pick: (a: number, b: number) => boolean) => lengths.every((l, j) => j === i || pick(lengths[i], l))

/**
 * Findings per question. A position counts as given away when more unshuffled single-choice
 * questions have their answer there than an even spread would give and at least three do.
 */
export function questionFindings(rows: PatternRow[]): QuestionFindings[] {
  const parsed = rows.map((r) => ({ row: r, ...choicesOf(r) }))
  const singles = parsed.filter((p) => p.row.qtype === 'mc_single' && p.choices.filter((c) => c.correct).length === 1 && p.choices.length >= 2)
  const atPosition = new Map<number, number>()
  const unshuffled = singles.filter((p) => !p.shuffle)
  for (const p of unshuffled) {
    const i = p.choices.findIndex((c) => c.correct)
    atPosition.set(i, (atPosition.get(i) ?? 0) + 1)
  }
  const crowded = (i: number, width: number) => (atPosition.get(i) ?? 0) >= 3 && (atPosition.get(i) ?? 0) > unshuffled.length / width
  const out: QuestionFindings[] = []
  for (const p of parsed) {
    const keys: FindingKey[] = []
    const lengths = p.choices.map((c) => [...c.text].length)
    if (singles.includes(p)) {
      const i = p.choices.findIndex((c) => c.correct)
      if (!p.shuffle && crowded(i, p.choices.length)) keys.push('position')
      if (uniquely(lengths, i, (a, b) => a > b)) keys.push('longest')
      if (uniquely(lengths, i, (a, b) => a < b)) keys.push('shortest')
    } else if (p.row.qtype === 'mc_multi' && p.choices.length >= 3 && !p.shuffle) {
      const n = p.choices.filter((c) => c.correct).length
      if (n > 0 && n < p.choices.length && p.choices.slice(0, n).every((c) => c.correct)) keys.push('blockFront')
    }
    if (keys.length)
      out.push({
        id: p.row.id,
        title: p.row.title,
        keys,
        order: p.choices.map((c) => c.id),
        correct: p.choices.filter((c) => c.correct).map((c) => c.id),
        shuffle: p.shuffle,
      })
  }
  return out
}

/**
 * New orders for the questions with a position finding: each correct answer moves to the position
 * that has the fewest so far, the other choices keep their order around it.
 */
export function spreadOrders(found: QuestionFindings[]): { id: number; reihenfolge: string[] }[] {
  const used = new Map<number, number>()
  const out: { id: number; reihenfolge: string[] }[] = []
  for (const q of found) {
    if (q.shuffle || q.correct.length !== 1) continue
    if (!q.keys.includes('position')) continue
    const width = q.order.length
    let target = 0
    for (let i = 1; i < width; i++) if ((used.get(i) ?? 0) < (used.get(target) ?? 0)) target = i
    used.set(target, (used.get(target) ?? 0) + 1)
    const rest = q.order.filter((id) => id !== q.correct[0])
    const reihenfolge = [...rest.slice(0, target), q.correct[0], ...rest.slice(target)]
    if (reihenfolge.join() !== q.order.join()) out.push({ id: q.id, reihenfolge })
  }
  return out
}
