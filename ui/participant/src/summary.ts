// The own answer of a closed question as one line of text, numbers in the session's language.
import type { Question } from './payload'
import { isPlainNumber, shownNumber } from './numbers'

type Rec = Record<string, unknown>
const items = (q: Question, key: string): Rec[] => (Array.isArray(q.options?.[key]) ? (q.options![key] as Rec[]) : [])
const textOf = (list: Rec[], id: unknown) => String(list.find((x) => x.id === id)?.text_md ?? id)
const pct = (x: unknown) => Math.round(Number(x) * 100)

export function answerLine(q: Question, payload: unknown, lang: string): string {
  if (!payload || typeof payload !== 'object') return ''
  const p = payload as Rec
  switch (q.qtype) {
    case 'open':
      // A number answer is stored in one form and shown as every other number on this page.
      return q.options?.number_only && typeof p.text === 'string' && isPlainNumber(p.text) ? shownNumber(Number(p.text), lang) : String(p.text ?? '')
    case 'formula':
      return String(p.text ?? '')
    case 'numeric':
    case 'estimate':
      return typeof p.value === 'number' ? shownNumber(p.value, lang) : String(p.value ?? '')
    case 'scale':
      if (p.values && typeof p.values === 'object')
        return Object.entries(p.values as Rec)
          .map(([id, v]) => `${textOf(items(q, 'statements'), isNaN(Number(id)) ? id : Number(id))}: ${v}`)
          .join(' · ')
      return String(p.value ?? '')
    case 'wordcloud':
      return ((p.words as string[]) ?? []).join(' · ')
    case 'ideas':
      return ((p.ideas as string[]) ?? []).join(' · ')
    case 'grid': {
      const list = items(q, 'items')
      return Object.entries((p.points as Rec) ?? {})
        .map(([id, xy]) => {
          const [x, y] = xy as number[]
          const n = list.findIndex((it) => String(it.id) === id) + 1
          return `${n || id}: ${pct(x)} % / ${pct(y)} %`
        })
        .join(' · ')
    }
    case 'budget':
      return Object.entries((p.points as Rec) ?? {})
        .map(([id, v]) => `${textOf(items(q, 'items'), isNaN(Number(id)) ? id : Number(id))}: ${v}`)
        .join(' · ')
    case 'matching':
      return Object.entries((p.assign as Rec) ?? {})
        .map(([id, c]) => `${textOf(items(q, 'items'), isNaN(Number(id)) ? id : Number(id))} — ${textOf(items(q, 'categories'), c)}`)
        .join(' · ')
    case 'cloze':
      return ((p.gaps as string[]) ?? []).join(' · ')
    default:
      return ''
  }
}
