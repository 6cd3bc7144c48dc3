// A question shown in language L uses the texts of its i18n overlay for L where present.

type Obj = Record<string, any>

const TEXT_MEMBERS = ['unit', 'ack_yes', 'ack_no', 'url_label', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max'] as const
const LIST_MEMBERS = ['choices', 'items', 'categories', 'statements'] as const

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

function overlayList(base: unknown, over: unknown): unknown {
  if (!Array.isArray(base) || !Array.isArray(over)) return base
  const byId = new Map<string, Obj>()
  for (const o of over) if (o && typeof o === 'object' && typeof o.id === 'string') byId.set(o.id, o)
  return base.map((el) => {
    const o = el && typeof el === 'object' ? byId.get(el.id) : undefined
    if (!o) return el
    const out = { ...el }
    if (nonBlank(o.text_md)) out.text_md = o.text_md
    if (nonBlank(o.explain)) out.explain = o.explain
    return out
  })
}

/** The options of a question with the translated texts of one language applied. */
export function overlayOptions(options: unknown, over: unknown): unknown {
  if (!options || typeof options !== 'object' || Array.isArray(options) || !over || typeof over !== 'object') return options
  const o = over as Obj
  const out: Obj = { ...(options as Obj) }
  for (const m of LIST_MEMBERS) if (m in o) out[m] = overlayList(out[m], o[m])
  for (const m of TEXT_MEMBERS) if (nonBlank(o[m])) out[m] = o[m]
  if (Array.isArray(o.quadrants) && o.quadrants.some(nonBlank)) out.quadrants = o.quadrants
  return out
}

/** A question object (snapshot entry or bank question) in language lang. */
export function localizeQuestion<T extends Obj | null | undefined>(q: T, lang: string): T {
  if (!q || typeof q !== 'object') return q
  const i18n = (q as Obj).i18n ?? (q as Obj).i18n_json
  const m = i18n && typeof i18n === 'object' ? i18n[lang] : undefined
  if (!m || typeof m !== 'object') return q
  const out: Obj = { ...q }
  if (nonBlank(m.title)) out.title = m.title
  if (nonBlank(m.body_md)) out.body_md = m.body_md
  if (nonBlank(m.solution_md)) out.solution_md = m.solution_md
  const overOptions = m.options_json ?? m.options
  if (overOptions) {
    if ('options' in out) out.options = overlayOptions(out.options, overOptions)
    if ('options_json' in out) out.options_json = overlayOptions(out.options_json, overOptions)
  }
  return out as T
}

/** The live snapshot in the question language: open, closed and revealed questions and titles. */
export function localizeSnapshot(snap: Obj, lang: string): Obj {
  const out: Obj = { ...snap }
  for (const k of ['active', 'closed_standing', 'revealed']) if (out[k]) out[k] = localizeQuestion(out[k], lang)
  if (out.active_unit && Array.isArray(out.active_unit.questions)) {
    out.active_unit = { ...out.active_unit, questions: out.active_unit.questions.map((q: Obj) => localizeQuestion(q, lang)) }
  }
  if (Array.isArray(out.playlist)) {
    out.playlist = out.playlist.map((e: Obj) => (e && e.titles && nonBlank(e.titles[lang]) ? { ...e, title: e.titles[lang] } : e))
  }
  return out
}
