// One answer (a group's, or the room's plenary answer) as Markdown for the wall.
import { formulaMarkdown } from '../render/formula'
import { decimalText } from '../render/numbers'

const escapeMd = (s: string) => s.replace(/[\\`*_[\]#<>|~]/g, '\\$&')
const letter = (i: number) => String.fromCharCode(65 + (i % 26))
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])

/** What an answer is read against: the question's choice ids and its options (for item texts). */
export interface AnswerContext {
  choiceIds: unknown[]
  options?: unknown
  locale: string
}

/** id → text of an options list (items, categories, statements). */
function textsOf(list: unknown): Map<string, string> {
  const m = new Map<string, string>()
  if (Array.isArray(list))
    for (const e of list)
      if (isObj(e) && typeof e.id === 'string') m.set(e.id, typeof e.text_md === 'string' ? e.text_md : typeof e.text === 'string' ? e.text : e.id)
  return m
}

/**
 * A text stays Markdown; a single choice is its letter in bold; several choices their letters,
 * sorted and joined by ", "; an order names its items joined by " → "; a number is written for
 * the locale; terms, ideas and gaps are listed as text; a matching names item and category.
 */
export function answerMarkdown(payload: unknown, ctx: AnswerContext): string {
  if (!isObj(payload)) return '—'
  const o = isObj(ctx.options) ? ctx.options : {}
  const choiceIds = ctx.choiceIds.length ? ctx.choiceIds : [...textsOf(o.choices).keys()]
  const letterOf = (id: unknown) => {
    const i = choiceIds.indexOf(id)
    return i >= 0 ? letter(i) : escapeMd(String(id))
  }
  const items = textsOf(o.items)
  const itemText = (id: string) => items.get(id) ?? escapeMd(id)
  const p = payload
  if (typeof p.choice === 'string') return `**${letterOf(p.choice)}**`
  if (Array.isArray(p.choices)) return p.choices.map(letterOf).sort().join(', ') || '—'
  if (Array.isArray(p.order)) return strings(p.order).map(itemText).join(' → ') || '—'
  if (typeof p.value === 'number' && Number.isFinite(p.value)) return decimalText(p.value, ctx.locale, 20)
  // A formula question's options name its variables: its term is typeset as in the charts.
  if (typeof p.text === 'string' && p.text && Array.isArray(o.variables)) return formulaMarkdown(p.text, strings(o.variables), ctx.locale)
  if (typeof p.text === 'string') return p.text || '—'
  if (Array.isArray(p.words)) return strings(p.words).map(escapeMd).join(', ') || '—'
  if (Array.isArray(p.ideas))
    return (
      strings(p.ideas)
        .map((s) => `- ${escapeMd(s)}`)
        .join('\n') || '—'
    )
  if (Array.isArray(p.gaps)) return strings(p.gaps).map(escapeMd).join(' · ') || '—'
  if (isObj(p.assign)) {
    const categories = textsOf(o.categories)
    const rows = Object.entries(p.assign)
      .filter((e): e is [string, string] => typeof e[1] === 'string')
      .map(([item, cat]) => `${itemText(item)} → ${categories.get(cat) ?? escapeMd(cat)}`)
    return rows.join('  \n') || '—'
  }
  return '—'
}

/** The choice ids an answer marks (for the plenary mark on options and bars). */
export function markedChoices(payload: unknown): string[] {
  if (!isObj(payload)) return []
  return [...(typeof payload.choice === 'string' ? [payload.choice] : []), ...strings(payload.choices)]
}
