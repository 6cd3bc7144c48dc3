// Questions and units in the UI language, from their `i18n` entries.
import type { Question } from './payload'

type Rec = Record<string, unknown>
const REPLACED = ['unit', 'ack_yes', 'ack_no', 'url_label', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max']

function entry(i18n: unknown, lang: string): Rec | null {
  if (!i18n || typeof i18n !== 'object') return null
  const e = (i18n as Record<string, unknown>)[lang]
  return e && typeof e === 'object' ? (e as Rec) : null
}

function translatedOptions(options: Rec, json: unknown): Rec {
  let tr: Rec
  try {
    tr = typeof json === 'string' ? JSON.parse(json) : (json as Rec)
  } catch {
    return options
  }
  if (!tr || typeof tr !== 'object') return options
  const out: Rec = { ...options }
  for (const key of ['choices', 'items', 'categories']) {
    const mine = options[key]
    const theirs = tr[key]
    if (!Array.isArray(mine) || !Array.isArray(theirs)) continue
    out[key] = mine.map((it: Rec) => {
      const t = theirs.find((x: Rec) => x && x.id === it.id) as Rec | undefined
      if (!t) return it
      const copy = { ...it }
      if (typeof t.text_md === 'string') copy.text_md = t.text_md
      if (typeof t.explain === 'string') copy.explain = t.explain
      return copy
    })
  }
  for (const key of REPLACED) {
    const present = options[key] !== undefined || (key === 'url_label' && options.url !== undefined)
    if (present && typeof tr[key] === 'string' && tr[key] !== '') out[key] = tr[key]
  }
  if (Array.isArray(options.quadrants) && Array.isArray(tr.quadrants))
    out.quadrants = options.quadrants.map((q: unknown, i: number) => {
      const t = (tr.quadrants as unknown[])[i]
      return typeof t === 'string' && t.trim() ? t : q
    })
  return out
}

export function localiseQuestion<Q extends Question & Rec>(q: Q | null, lang: string): Q | null {
  if (!q) return null
  const e = entry(q.i18n, lang)
  if (!e) return q
  const out: Rec = { ...q }
  for (const key of ['title', 'body_md', 'solution_md']) if (typeof e[key] === 'string' && e[key]) out[key] = e[key]
  if (e.options_json !== undefined && q.options) out.options = translatedOptions(q.options, e.options_json)
  return out as Q
}

export function localiseUnit<U extends Rec>(u: U | null, lang: string): U | null {
  if (!u) return null
  const e = entry(u.i18n, lang)
  const out: Rec = { ...u }
  if (e) for (const key of ['title', 'preamble_md']) if (typeof e[key] === 'string' && e[key]) out[key] = e[key]
  if (Array.isArray(u.questions)) out.questions = u.questions.map((q: Question & Rec) => localiseQuestion(q, lang))
  return out as U
}
