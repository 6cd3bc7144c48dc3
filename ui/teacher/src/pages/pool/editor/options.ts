// The one way from the editor's fields to a question's options_json and i18n_json.
import {
  DEFAULTS,
  DEFAULT_UPLOAD_TYPES,
  TRANSLATED_TEXTS,
  UPLOAD_TYPES,
  emptyLang,
  fieldsFromQuestion,
  langFrom,
  type Fields,
  type LangTexts,
  type Region,
  type StoredQuestion,
} from './fields'
import { parseJson } from '../types'
import { parseNumber } from '../../../render/numbers'

type Obj = Record<string, unknown>

const blank = (s: string | null | undefined) => !s || s.trim() === ''
const MAX_REGIONS = 10

/** Addresses of information questions: a mail address gets "mailto:", anything else without a scheme "https://". */
export function normaliseUrl(raw: string): string {
  const url = raw.trim()
  if (url === '') return ''
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(url) || /^mailto:/i.test(url)) return url
  if (/^[^\s@/]+@[^\s@/]+\.[^\s@/]+$/.test(url)) return `mailto:${url}`
  return `https://${url}`
}

/** Accepted answers of an open question: one a line, trimmed, no empty lines, no repeats ignoring case, at most 20. */
export function acceptedAnswers(text: string): string[] {
  const out: string[] = []
  const seen = new Set<string>()
  for (const line of text.split(/\r?\n/)) {
    const a = line.trim()
    const key = a.toLocaleLowerCase()
    if (a === '' || seen.has(key)) continue
    seen.add(key)
    out.push(a)
    if (out.length === 20) break
  }
  return out
}

export const formulaLines = (text: string): string[] =>
  text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '')

// Names a formula may use that are no variables.
const FORMULA_WORDS = new Set(['ln', 'pi', 'sin', 'cos', 'tan', 'exp', 'log', 'abs', 'asin', 'acos', 'atan', 'sinh', 'cosh', 'tanh', 'sqrt', 'e'])

/** The variables entered (split at commas, semicolons and white space), else those the answers use. */
export function formulaVariables(entered: string, answers: string[]): string[] {
  const named = entered.split(/[,;\s]+/).filter((v) => v !== '')
  if (named.length) return [...new Set(named)]
  const found: string[] = []
  for (const a of answers) for (const m of a.matchAll(/\p{L}+/gu)) if (!FORMULA_WORDS.has(m[0]) && !found.includes(m[0])) found.push(m[0])
  return found
}

/** Regions clamped to the picture; empty ones dropped; at most ten. */
export function cleanRegions(regions: Region[]): Region[] {
  const unit = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0))
  const out: Region[] = []
  for (const r of regions) {
    let x = r.x
    let y = r.y
    let x2 = r.x + r.w
    let y2 = r.y + r.h
    if (x2 < x) [x, x2] = [x2, x]
    if (y2 < y) [y, y2] = [y2, y]
    const cx = unit(x)
    const cy = unit(y)
    const w = unit(x2) - cx
    const h = unit(y2) - cy
    if (!(w > 0.001 && h > 0.001)) continue
    out.push({ x: round(cx), y: round(cy), w: round(w), h: round(h) })
    if (out.length === MAX_REGIONS) break
  }
  return out
}
const round = (v: number) => Math.round(v * 10000) / 10000

const withImage = (o: Obj, image: string, alt: string) => {
  if (!blank(image)) {
    o.image = image
    if (!blank(alt)) o.alt = alt.trim()
  }
  return o
}

export const CONFIDENCE_TYPES = ['mc_single', 'mc_multi', 'numeric', 'order', 'matching', 'cloze', 'formula', 'hotspot']
export const LIVE_RESULT_TYPES = ['poll', 'poll_multi', 'scale', 'wordcloud', 'ranking', 'budget', 'grid']

/** Whether the confidence switch is offered for the fields as they stand. */
export function confidenceOffered(f: Fields): boolean {
  if (f.qtype === 'hotspot') return cleanRegions(f.regions).length > 0
  return CONFIDENCE_TYPES.includes(f.qtype)
}

function choices(f: Fields, poll: boolean): Obj[] {
  return f.choices.map((c) => {
    const o: Obj = withImage({ id: c.id, text_md: c.text }, c.image, c.alt)
    if (!poll && !blank(c.explain)) o.explain = c.explain.trim()
    if (poll && c.free_text) o.free_text = true
    return o
  })
}

const plainItems = (f: Fields) => f.items.map((x) => ({ id: x.id, text_md: x.text }))

/** The question's options, written from the fields. */
export function optionsFromFields(f: Fields): Obj {
  const o: Obj = {}
  const set = (key: string, on: boolean) => {
    if (on) o[key] = true
  }
  const confidence = () => set('confidence', f.confidence && confidenceOffered(f))
  switch (f.qtype) {
    case 'mc_single':
    case 'mc_multi':
      o.choices = choices(f, false)
      o.correct = f.choices.filter((c) => c.correct).map((c) => c.id)
      set('shuffle', f.shuffle)
      set('all_or_nothing', f.qtype === 'mc_multi' && f.all_or_nothing)
      confidence()
      break
    case 'poll':
    case 'poll_multi':
      o.choices = choices(f, true)
      set('shuffle', f.shuffle)
      set('live_result', f.live_result)
      set('segment', f.qtype === 'poll' && f.segment)
      break
    case 'open': {
      o.max_len = f.max_len || DEFAULTS.openMaxLen
      set('number_only', f.number_only)
      const accept = acceptedAnswers(f.accept)
      if (accept.length) o.accept = accept
      set('sketch', f.sketch)
      set('upload', f.upload)
      if (f.upload) {
        const types = UPLOAD_TYPES.filter((t) => f.upload_types.includes(t))
        if (types.join() !== DEFAULT_UPLOAD_TYPES.join()) o.upload_types = types
        if (f.upload_max_mb !== DEFAULTS.uploadMaxMb) o.upload_max_mb = f.upload_max_mb
        if (f.upload_max_files > 1) o.upload_max_files = f.upload_max_files
      }
      break
    }
    case 'numeric':
      o.answer = Number.isFinite(f.answer) ? f.answer : 0
      o.tolerance = Number.isFinite(f.tolerance) ? f.tolerance : 0
      if (!blank(f.unit)) o.unit = f.unit.trim()
      confidence()
      break
    case 'estimate': {
      if (!blank(f.unit)) o.unit = f.unit.trim()
      o.reference = parseNumber(f.reference) ?? null
      break
    }
    case 'order':
      o.items = plainItems(f)
      o.correct_order = f.items.map((x) => x.id)
      confidence()
      break
    case 'ranking':
      o.items = plainItems(f)
      set('live_result', f.live_result)
      break
    case 'budget':
      o.items = plainItems(f)
      o.total = f.total || DEFAULTS.budget
      set('live_result', f.live_result)
      break
    case 'matching': {
      const picture = !blank(f.image)
      withImage(o, f.image, f.alt)
      o.categories = f.categories.map((c) => {
        const x: Obj = withImage({ id: c.id, text_md: c.text }, c.image, c.alt)
        if (picture && c.region) {
          const [r] = cleanRegions([c.region])
          if (r) x.region = r
        }
        return x
      })
      o.items = f.items.map((x) => withImage({ id: x.id, text_md: x.text, category: x.category ?? '' }, x.image, x.alt))
      confidence()
      break
    }
    case 'cloze':
      confidence()
      break
    case 'formula': {
      const answers = formulaLines(f.answers)
      o.answers = answers
      const vars = formulaVariables(f.variables, answers)
      if (vars.length) o.variables = vars
      confidence()
      break
    }
    case 'hotspot': {
      o.image = f.image
      if (!blank(f.alt)) o.alt = f.alt.trim()
      const regions = cleanRegions(f.regions)
      if (regions.length) o.regions = regions
      confidence()
      break
    }
    case 'scale': {
      o.min = Number.isFinite(f.scale_min) ? f.scale_min : DEFAULTS.scaleMin
      o.max = Number.isFinite(f.scale_max) ? f.scale_max : DEFAULTS.scaleMax
      o.label_min = f.label_min.trim()
      o.label_max = f.label_max.trim()
      const st = f.statements.filter((s) => !blank(s.text)).map((s) => ({ id: s.id, text_md: s.text }))
      if (st.length) o.statements = st
      set('live_result', f.live_result)
      break
    }
    case 'wordcloud':
      o.max_words = f.max_words || DEFAULTS.wordcloudWords
      o.max_len = f.word_len || DEFAULTS.wordcloudLen
      if (f.max_terms) o.max_terms = f.max_terms
      set('live_result', f.live_result)
      break
    case 'ideas':
      o.max_ideas = f.max_ideas || DEFAULTS.ideas
      o.max_len = f.idea_len || DEFAULTS.ideasLen
      break
    case 'grid': {
      const items = f.items.filter((x) => !blank(x.text)).map((x) => ({ id: x.id, text_md: x.text.trim() }))
      if (items.length) o.items = items
      o.x_min = f.x_min.trim()
      o.x_max = f.x_max.trim()
      o.y_min = f.y_min.trim()
      o.y_max = f.y_max.trim()
      if (f.quadrants.some((q) => !blank(q))) o.quadrants = f.quadrants.map((q) => q.trim())
      set('live_result', f.live_result)
      break
    }
    case 'info': {
      const url = normaliseUrl(f.url)
      o.url = url
      const yes = f.ack_yes.trim()
      const no = f.ack_no.trim()
      // Buttons stored without labels (the phones show their default words) stay while no label is typed.
      o.ack = yes && no ? 'yesno' : yes ? 'ok' : no ? 'none' : f.ack_default || 'none'
      o.ack_yes = yes
      o.ack_no = no
      if (url && !blank(f.url_label)) o.url_label = f.url_label.trim()
      break
    }
  }
  return o
}

/** The translation of one language as stored: only its non-blank texts, or null when there are none. */
export function langJson(f: Fields, l: LangTexts): Obj | null {
  const out: Obj = {}
  if (!blank(l.title)) out.title = l.title
  if (!blank(l.body)) out.body_md = l.body
  if (!blank(l.solution)) out.solution_md = l.solution
  const opts: Obj = {}
  const entries = (ids: { id: string }[], texts: Record<string, string>, explains?: Record<string, string>) =>
    ids
      .filter((x) => !blank(texts[x.id]) || (explains && !blank(explains[x.id])))
      .map((x) => {
        const e: Obj = { id: x.id }
        if (!blank(texts[x.id])) e.text_md = texts[x.id]
        if (explains && !blank(explains[x.id])) e.explain = explains[x.id].trim()
        return e
      })
  const ch = entries(f.choices, l.choices, l.explains)
  if (ch.length) opts.choices = ch
  const it = entries(f.items, l.items)
  if (it.length) opts.items = it
  const ca = entries(f.categories, l.categories)
  if (ca.length) opts.categories = ca
  const st = entries(f.statements, l.statements)
  if (st.length) opts.statements = st
  for (const k of TRANSLATED_TEXTS) if (!blank(l.texts[k])) opts[k] = l.texts[k].trim()
  if (l.quadrants.some((q) => !blank(q))) opts.quadrants = l.quadrants.map((q) => q.trim())
  if (Object.keys(opts).length) out.options_json = opts
  return Object.keys(out).length ? out : null
}

/** All translations: the shown languages written anew, the others kept as stored. */
export function i18nFromFields(f: Fields): Obj {
  const out: Obj = { ...f.i18nOther }
  for (const [lang, texts] of Object.entries(f.i18n)) {
    const j = langJson(f, texts)
    if (j) out[lang] = j
  }
  return out
}

/** The input of question_create / question_update. */
export function questionInput(f: Fields, topicId: number | null): Obj {
  return {
    topic_id: topicId,
    qtype: f.qtype,
    title: f.title.trim(),
    body_md: f.body,
    solution_md: f.solution,
    options_json: JSON.stringify(optionsFromFields(f)),
    difficulty: f.difficulty,
    time_budget_s: f.time_budget_s,
    scenario_id: f.scenario_id,
    tags: f.tags,
    i18n_json: JSON.stringify(i18nFromFields(f)),
  }
}

/** The texts of a language as the base: the base fields in the shape of a translation. */
export function baseTexts(f: Fields): LangTexts {
  const byId = <T extends { id: string }>(xs: T[], get: (x: T) => string) => Object.fromEntries(xs.map((x) => [x.id, get(x)]))
  const texts: Record<string, string> = {}
  for (const k of TRANSLATED_TEXTS) texts[k] = String((f as unknown as Record<string, unknown>)[k] ?? '')
  return {
    title: f.title,
    body: f.body,
    solution: f.solution,
    choices: byId(f.choices, (c) => c.text),
    explains: byId(f.choices, (c) => c.explain),
    items: byId(f.items, (x) => x.text),
    categories: byId(f.categories, (c) => c.text),
    statements: byId(f.statements, (s) => s.text),
    texts,
    quadrants: [...f.quadrants],
  }
}

/** Copies the source's texts into the empty fields of the target only. */
export function copyInto(target: LangTexts, source: LangTexts): void {
  const fill = (to: Record<string, string>, from: Record<string, string>) => {
    for (const [k, v] of Object.entries(from)) if (blank(to[k]) && !blank(v)) to[k] = v
  }
  if (blank(target.title)) target.title = source.title
  if (blank(target.body)) target.body = source.body
  if (blank(target.solution)) target.solution = source.solution
  fill(target.choices, source.choices)
  fill(target.explains, source.explains)
  fill(target.items, source.items)
  fill(target.categories, source.categories)
  fill(target.statements, source.statements)
  fill(target.texts, source.texts)
  target.quadrants = target.quadrants.map((q, i) => (blank(q) ? (source.quadrants[i] ?? '') : q))
}

/** Writes texts in the shape of a translation into the base fields: the reverse of baseTexts. */
function setBaseTexts(f: Fields, l: LangTexts): void {
  f.title = l.title
  f.body = l.body
  f.solution = l.solution
  for (const c of f.choices) {
    c.text = l.choices[c.id] ?? ''
    c.explain = l.explains[c.id] ?? ''
  }
  for (const x of f.items) x.text = l.items[x.id] ?? ''
  for (const c of f.categories) c.text = l.categories[c.id] ?? ''
  for (const s of f.statements) s.text = l.statements[s.id] ?? ''
  for (const k of TRANSLATED_TEXTS) (f as unknown as Record<string, unknown>)[k] = l.texts[k] ?? ''
  f.quadrants = [...l.quadrants]
}

/**
 * The fields to store when the form holds another language than the base (a new question written
 * in the teacher's content language): the form's texts become that language's translation, and the
 * base takes what was typed on its own tab, a blank field the form's text, as the name dialogs do.
 */
export function storedFields(f: Fields, formLang: string, base: string): Fields {
  if (formLang === base) return f
  const out: Fields = JSON.parse(JSON.stringify(f))
  const form = baseTexts(out)
  const own = out.i18n[base] ?? emptyLang()
  copyInto(own, form)
  setBaseTexts(out, own)
  const { [base]: _own, ...rest } = out.i18n
  out.i18n = { ...rest, [formLang]: form }
  return out
}

/**
 * The language a stored question's own texts are written in: the base, unless the base has a variant
 * of its own (a question written on a desk of another language, as the samples of an English
 * install); then the first maintained language without a variant, the given order first.
 */
export function primaryLang(i18nJson: unknown, order: string[], base: string): string {
  const all = parseJson<Obj>(i18nJson, {})
  const has = (lang: string) => {
    const v = all && typeof all === 'object' ? (all as Obj)[lang] : null
    return !!v && typeof v === 'object' && typeof (v as Obj).title === 'string' && !blank((v as Obj).title as string)
  }
  if (!has(base)) return base
  return order.find((l) => !has(l)) ?? base
}

/** Blanks every text of the target that equals the source's: the tab then shows it as a placeholder. */
function blankSame(target: LangTexts, source: LangTexts): void {
  const same = (to: Record<string, string>, from: Record<string, string>) => {
    for (const k of Object.keys(to)) if (to[k] === from[k]) to[k] = ''
  }
  if (target.title === source.title) target.title = ''
  if (target.body === source.body) target.body = ''
  if (target.solution === source.solution) target.solution = ''
  same(target.choices, source.choices)
  same(target.explains, source.explains)
  same(target.items, source.items)
  same(target.categories, source.categories)
  same(target.statements, source.statements)
  same(target.texts, source.texts)
  target.quadrants = target.quadrants.map((q, i) => (q === source.quadrants[i] ? '' : q))
}

/**
 * A stored question as the editor opens it with the form in `formLang` (the teacher's content
 * language): the form holds what that language shows (its variant, the own texts where it has
 * none), the tab of the question's own language its own texts; `primary` is that language, which
 * saving (storedFields) writes the own texts as again. `langs` are the maintained languages.
 */
export function openedFields(q: StoredQuestion, langs: string[], base: string, formLang: string): { fields: Fields; primary: string } {
  const primary = primaryLang(q.i18n_json, [formLang, ...langs.filter((l) => l !== formLang)], base)
  const f = fieldsFromQuestion(
    q,
    langs.filter((l) => l !== primary),
  )
  // Every language has a variant: the own language's variant is what it shows, and saving keeps it as
  // the own texts.
  const ownVariant = f.i18nOther[primary]
  if (ownVariant !== undefined) {
    const shown = langFrom(ownVariant)
    copyInto(shown, baseTexts(f))
    setBaseTexts(f, shown)
    delete f.i18nOther[primary]
  }
  if (formLang === primary) return { fields: f, primary }
  const own = baseTexts(f)
  const shown = f.i18n[formLang] ?? emptyLang()
  copyInto(shown, own)
  setBaseTexts(f, shown)
  // What the own language shares with the form is not a text of its own: saving fills it again.
  blankSame(own, shown)
  const { [formLang]: _form, ...rest } = f.i18n
  f.i18n = { ...rest, [primary]: own }
  return { fields: f, primary }
}

/** Why saving is refused before anything is sent, as a message key; null when it may go. */
export function refusal(f: Fields): string | null {
  if (f.qtype === 'info' && blank(f.ack_yes) && !blank(f.ack_no)) return 'qeditor.infoBtnOrder'
  if (f.qtype === 'scale' && f.statements.filter((s) => !blank(s.text)).length === 1) return 'qeditor.scaleOneStatement'
  return null
}

export interface ScalePreset {
  key: string
  min: number
  max: number
  de: [string, string]
  en: [string, string]
}

export const SCALE_PRESETS: ScalePreset[] = [
  { key: 'zustimmung', min: 1, max: 5, de: ['trifft nicht zu', 'trifft voll zu'], en: ['does not apply', 'fully applies'] },
  { key: 'haeufigkeit', min: 1, max: 5, de: ['nie', 'immer'], en: ['never', 'always'] },
  { key: 'wichtigkeit', min: 1, max: 5, de: ['unwichtig', 'sehr wichtig'], en: ['unimportant', 'very important'] },
  { key: 'schwierigkeit', min: 1, max: 5, de: ['sehr leicht', 'sehr schwer'], en: ['very easy', 'very hard'] },
  { key: 'sicherheit', min: 1, max: 5, de: ['gar nicht sicher', 'sehr sicher'], en: ['not at all confident', 'very confident'] },
  { key: 'verstaendlichkeit', min: 1, max: 5, de: ['unverständlich', 'sehr verständlich'], en: ['unclear', 'very clear'] },
  { key: 'nutzen', min: 1, max: 5, de: ['kein Nutzen', 'großer Nutzen'], en: ['no use', 'great use'] },
  { key: 'tempo', min: -2, max: 2, de: ['viel zu langsam', 'viel zu schnell'], en: ['much too slow', 'much too fast'] },
  { key: 'schulnote', min: 1, max: 6, de: ['sehr gut', 'ungenügend'], en: ['very good', 'insufficient'] },
  { key: 'wahrscheinlichkeit', min: 0, max: 10, de: ['ausgeschlossen', 'sicher'], en: ['impossible', 'certain'] },
  { key: 'empfehlung', min: 0, max: 10, de: ['unwahrscheinlich', 'sehr wahrscheinlich'], en: ['unlikely', 'very likely'] },
]

const anyText = (v: unknown): boolean => (typeof v === 'string' ? v.trim() !== '' : !!v && typeof v === 'object' && Object.values(v).some(anyText))

/** Applies a preset: range and end labels in the base language and in a begun English or German translation. */
export function applyPreset(f: Fields, key: string, baseLang: string): void {
  const p = SCALE_PRESETS.find((x) => x.key === key)
  if (!p) return
  f.scale_min = p.min
  f.scale_max = p.max
  const labels = (lang: string) => (lang === 'de' ? p.de : lang === 'en' ? p.en : null)
  const base = labels(baseLang) ?? p.en
  f.label_min = base[0]
  f.label_max = base[1]
  for (const [lang, texts] of Object.entries(f.i18n)) {
    const l = labels(lang)
    // Only a translation the teacher has begun gets the preset's labels: filling an untouched one
    // would start it, and the editor would then ask for its missing question text.
    if (!l || !anyText(texts)) continue
    texts.texts.label_min = l[0]
    texts.texts.label_max = l[1]
  }
}
