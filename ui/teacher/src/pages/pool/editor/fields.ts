// What the editor holds while the teacher writes one question, read from a stored question and
// turned back into its options by options.ts. Stored options of any shape open without error:
// every member is read with its kind checked and falls back to the editor's default.
import { parseJson } from '../types'

export interface Region {
  x: number
  y: number
  w: number
  h: number
}

export interface ChoiceField {
  id: string
  text: string
  image: string
  alt: string
  explain: string
  correct: boolean
  free_text: boolean
}

export interface ItemField {
  id: string
  text: string
  image: string
  alt: string
  category: string
}

export interface CategoryField {
  id: string
  text: string
  image: string
  alt: string
  region: Region | null
}

export interface StatementField {
  id: string
  text: string
}

/** The texts of one further content language, keyed by the ids of the base language. */
export interface LangTexts {
  title: string
  body: string
  solution: string
  choices: Record<string, string>
  explains: Record<string, string>
  items: Record<string, string>
  categories: Record<string, string>
  statements: Record<string, string>
  texts: Record<string, string>
  quadrants: string[]
}

/** Short texts of the options that a translation may carry. */
export const TRANSLATED_TEXTS = ['unit', 'label_min', 'label_max', 'x_min', 'x_max', 'y_min', 'y_max', 'ack_yes', 'ack_no', 'url_label'] as const

export const UPLOAD_TYPES = ['jpg', 'png', 'webp', 'gif', 'heic', 'pdf', 'docx', 'xlsx', 'pptx', 'odt', 'ods', 'odp', 'txt', 'csv', 'md', 'zip'] as const
export const DEFAULT_UPLOAD_TYPES = ['jpg', 'png', 'webp', 'gif', 'heic', 'pdf']

export const DEFAULTS = {
  openMaxLen: 500,
  uploadMaxMb: 20,
  uploadMaxFiles: 1,
  wordcloudWords: 3,
  wordcloudLen: 30,
  ideas: 3,
  ideasLen: 140,
  budget: 100,
  scaleMin: 1,
  scaleMax: 5,
} as const

export interface Fields {
  qtype: string
  title: string
  body: string
  solution: string
  difficulty: number | null
  time_budget_s: number | null
  scenario_id: number | null
  tags: string
  // choice types
  choices: ChoiceField[]
  shuffle: boolean
  all_or_nothing: boolean
  confidence: boolean
  live_result: boolean
  segment: boolean
  // open
  max_len: number
  number_only: boolean
  accept: string
  sketch: boolean
  upload: boolean
  upload_types: string[]
  upload_max_mb: number
  upload_max_files: number
  // numeric, estimate
  answer: number
  tolerance: number
  unit: string
  reference: string
  // order, ranking, budget, matching, grid
  items: ItemField[]
  total: number
  categories: CategoryField[]
  image: string
  alt: string
  // hotspot
  regions: Region[]
  // formula
  answers: string
  variables: string
  // scale
  scale_min: number
  scale_max: number
  label_min: string
  label_max: string
  statements: StatementField[]
  // wordcloud, ideas
  max_words: number
  word_len: number
  max_terms: number | null
  max_ideas: number
  idea_len: number
  // grid
  x_min: string
  x_max: string
  y_min: string
  y_max: string
  quadrants: string[]
  // info
  url: string
  url_label: string
  ack_yes: string
  ack_no: string
  /** The stored buttons ("ok", "yesno") of a question that shows them with their default labels. */
  ack_default: string
  /** Further content languages. */
  i18n: Record<string, LangTexts>
  /** Languages of the stored translation that the editor does not show; kept as they were. */
  i18nOther: Record<string, unknown>
  /** The highest id number the question or the fields ever held; new ids go above it. */
  highestId: number
  /** Choices set aside while the question is a scale. */
  asideChoices: ChoiceField[] | null
}

type Obj = Record<string, any>

const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const bool = (v: unknown): boolean => v === true
const num = (v: unknown, d: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : d)
const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object' && !Array.isArray(x)) : [])
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])

export function emptyLang(): LangTexts {
  return { title: '', body: '', solution: '', choices: {}, explains: {}, items: {}, categories: {}, statements: {}, texts: {}, quadrants: ['', '', '', ''] }
}

/** The number of an id "c<number>", or 0 for anything else. */
export function idNumber(id: string): number {
  const m = /^c(\d+)$/.exec(id)
  return m ? Number(m[1]) : 0
}

/** A fresh id above every id the question held. */
export function newId(f: Fields): string {
  f.highestId += 1
  return `c${f.highestId}`
}

export function choiceField(id: string, text = ''): ChoiceField {
  return { id, text, image: '', alt: '', explain: '', correct: false, free_text: false }
}
export function itemField(id: string, text = ''): ItemField {
  return { id, text, image: '', alt: '', category: '' }
}
export function categoryField(id: string, text = ''): CategoryField {
  return { id, text, image: '', alt: '', region: null }
}

function region(v: unknown): Region | null {
  if (!v || typeof v !== 'object') return null
  const r = v as Obj
  const all = [r.x, r.y, r.w, r.h]
  if (!all.every((n) => typeof n === 'number' && Number.isFinite(n))) return null
  return { x: r.x, y: r.y, w: r.w, h: r.h }
}

/** A new question: single choice with two empty choices and two empty categories. */
export function newFields(): Fields {
  return {
    qtype: 'mc_single',
    title: '',
    body: '',
    solution: '',
    difficulty: null,
    time_budget_s: null,
    scenario_id: null,
    tags: '',
    choices: [choiceField('c1'), choiceField('c2')],
    shuffle: false,
    all_or_nothing: false,
    confidence: false,
    live_result: false,
    segment: false,
    max_len: DEFAULTS.openMaxLen,
    number_only: false,
    accept: '',
    sketch: false,
    upload: false,
    upload_types: [...DEFAULT_UPLOAD_TYPES],
    upload_max_mb: DEFAULTS.uploadMaxMb,
    upload_max_files: DEFAULTS.uploadMaxFiles,
    answer: 0,
    tolerance: 0,
    unit: '',
    reference: '',
    items: [],
    total: DEFAULTS.budget,
    categories: [categoryField('c3'), categoryField('c4')],
    image: '',
    alt: '',
    regions: [],
    answers: '',
    variables: '',
    scale_min: DEFAULTS.scaleMin,
    scale_max: DEFAULTS.scaleMax,
    label_min: '',
    label_max: '',
    statements: [],
    max_words: DEFAULTS.wordcloudWords,
    word_len: DEFAULTS.wordcloudLen,
    max_terms: null,
    max_ideas: DEFAULTS.ideas,
    idea_len: DEFAULTS.ideasLen,
    x_min: '',
    x_max: '',
    y_min: '',
    y_max: '',
    quadrants: ['', '', '', ''],
    url: '',
    url_label: '',
    ack_yes: '',
    ack_no: '',
    ack_default: '',
    i18n: {},
    i18nOther: {},
    highestId: 4,
    asideChoices: null,
  }
}

function idsIn(v: unknown, out: Set<string>): void {
  if (Array.isArray(v)) for (const x of v) idsIn(x, out)
  else if (v && typeof v === 'object') {
    for (const [k, x] of Object.entries(v)) {
      if (k === 'id' && typeof x === 'string') out.add(x)
      else idsIn(x, out)
    }
  }
}

/** One stored language variant in the shape the editor's tabs hold. */
export function langFrom(v: unknown): LangTexts {
  const m = (v && typeof v === 'object' ? v : {}) as Obj
  const o = (parseJson<Obj>(m.options_json ?? m.options, {}) ?? {}) as Obj
  const byId = (xs: unknown, member = 'text_md') =>
    Object.fromEntries(
      list(xs)
        .filter((x) => typeof x.id === 'string')
        .map((x) => [x.id, str(x[member])]),
    )
  const texts: Record<string, string> = {}
  for (const k of TRANSLATED_TEXTS) if (typeof o[k] === 'string') texts[k] = o[k]
  const q = strings(o.quadrants)
  return {
    title: str(m.title),
    body: str(m.body_md),
    solution: str(m.solution_md),
    choices: byId(o.choices),
    explains: byId(o.choices, 'explain'),
    items: byId(o.items),
    categories: byId(o.categories),
    statements: byId(o.statements),
    texts,
    quadrants: [0, 1, 2, 3].map((i) => q[i] ?? ''),
  }
}

export interface StoredQuestion {
  qtype?: unknown
  title?: unknown
  body_md?: unknown
  solution_md?: unknown
  options_json?: unknown
  i18n_json?: unknown
  difficulty?: unknown
  time_budget_s?: unknown
  scenario_id?: unknown
  tags?: unknown
}

/** The editor's fields of a stored question; `langs` are the further content languages shown as tabs. */
export function fieldsFromQuestion(q: StoredQuestion, langs: string[]): Fields {
  const f = newFields()
  const o = parseJson<Obj>(q.options_json, {})
  const opt: Obj = o && typeof o === 'object' && !Array.isArray(o) ? o : {}
  f.qtype = str(q.qtype) || 'mc_single'
  f.title = str(q.title)
  f.body = str(q.body_md)
  f.solution = str(q.solution_md)
  f.difficulty = numOrNull(q.difficulty)
  f.time_budget_s = numOrNull(q.time_budget_s)
  f.scenario_id = numOrNull(q.scenario_id)
  f.tags = str(q.tags)

  const correct = new Set(strings(opt.correct))
  if (Array.isArray(opt.choices))
    f.choices = list(opt.choices).map((c) => ({
      id: str(c.id),
      text: str(c.text_md),
      image: str(c.image),
      alt: str(c.alt),
      explain: str(c.explain),
      correct: correct.has(str(c.id)),
      free_text: bool(c.free_text),
    }))
  f.shuffle = bool(opt.shuffle)
  f.all_or_nothing = bool(opt.all_or_nothing)
  f.confidence = bool(opt.confidence)
  f.live_result = bool(opt.live_result)
  f.segment = bool(opt.segment)

  if (f.qtype === 'open') f.max_len = num(opt.max_len, DEFAULTS.openMaxLen)
  f.number_only = bool(opt.number_only)
  f.accept = strings(opt.accept).join('\n')
  f.sketch = bool(opt.sketch)
  f.upload = bool(opt.upload)
  if (Array.isArray(opt.upload_types)) f.upload_types = strings(opt.upload_types)
  f.upload_max_mb = num(opt.upload_max_mb, DEFAULTS.uploadMaxMb)
  f.upload_max_files = num(opt.upload_max_files, DEFAULTS.uploadMaxFiles)

  f.answer = num(opt.answer, 0)
  f.tolerance = num(opt.tolerance, 0)
  f.unit = str(opt.unit)
  f.reference = typeof opt.reference === 'number' && Number.isFinite(opt.reference) ? String(opt.reference) : ''

  f.items = list(opt.items).map((x) => ({ id: str(x.id), text: str(x.text_md), image: str(x.image), alt: str(x.alt), category: str(x.category) }))
  if (f.qtype === 'order') {
    // The stored correct order is the order the items are shown in the editor.
    const pos = new Map(strings(opt.correct_order).map((id, i) => [id, i]))
    f.items = [...f.items].sort((a, b) => (pos.get(a.id) ?? 1e9) - (pos.get(b.id) ?? 1e9))
  }
  f.total = num(opt.total, DEFAULTS.budget)
  if (Array.isArray(opt.categories))
    f.categories = list(opt.categories).map((c) => ({ id: str(c.id), text: str(c.text_md), image: str(c.image), alt: str(c.alt), region: region(c.region) }))
  f.image = str(opt.image)
  f.alt = str(opt.alt)
  f.regions = list(opt.regions)
    .map(region)
    .filter((r): r is Region => r !== null)

  f.answers = strings(opt.answers).join('\n')
  f.variables = strings(opt.variables).join(', ')

  f.scale_min = num(opt.min, DEFAULTS.scaleMin)
  f.scale_max = num(opt.max, DEFAULTS.scaleMax)
  f.label_min = str(opt.label_min)
  f.label_max = str(opt.label_max)
  f.statements = list(opt.statements).map((s) => ({ id: str(s.id), text: str(s.text_md) }))

  if (f.qtype === 'wordcloud') f.word_len = num(opt.max_len, DEFAULTS.wordcloudLen)
  f.max_words = num(opt.max_words, DEFAULTS.wordcloudWords)
  f.max_terms = numOrNull(opt.max_terms)
  f.max_ideas = num(opt.max_ideas, DEFAULTS.ideas)
  if (f.qtype === 'ideas') f.idea_len = num(opt.max_len, DEFAULTS.ideasLen)

  if (f.qtype === 'grid') f.items = f.items.map((x) => ({ ...x }))
  f.x_min = str(opt.x_min)
  f.x_max = str(opt.x_max)
  f.y_min = str(opt.y_min)
  f.y_max = str(opt.y_max)
  const qs = strings(opt.quadrants)
  f.quadrants = [0, 1, 2, 3].map((i) => qs[i] ?? '')

  f.url = str(opt.url)
  f.url_label = str(opt.url_label)
  f.ack_yes = str(opt.ack_yes)
  f.ack_no = str(opt.ack_no)
  f.ack_default = !f.ack_yes.trim() && !f.ack_no.trim() && (opt.ack === 'ok' || opt.ack === 'yesno') ? String(opt.ack) : ''

  const i18n = parseJson<Obj>(q.i18n_json, {})
  const all: Obj = i18n && typeof i18n === 'object' && !Array.isArray(i18n) ? i18n : {}
  f.i18n = Object.fromEntries(langs.map((l) => [l, langFrom(all[l])]))
  f.i18nOther = Object.fromEntries(Object.entries(all).filter(([l]) => !langs.includes(l)))

  // Every id anywhere in the stored question counts, so a new entry never takes an old one's id.
  const ids = new Set<string>()
  idsIn(opt, ids)
  idsIn(all, ids)
  f.highestId = Math.max(0, ...[...ids].map(idNumber))
  // Ids the stored question lacks are given here, above all others.
  for (const xs of [f.choices, f.items, f.categories, f.statements] as { id: string }[][]) {
    const seen = new Set<string>()
    for (const x of xs) {
      if (!x.id || seen.has(x.id)) x.id = newId(f)
      seen.add(x.id)
    }
  }
  // A new-question category pair is only kept when the stored question had none.
  if (!Array.isArray(opt.categories)) f.categories = [categoryField(newId(f)), categoryField(newId(f))]
  if (!Array.isArray(opt.choices)) f.choices = [choiceField(newId(f)), choiceField(newId(f))]
  return f
}

export const CHOICE_TYPES = ['mc_single', 'mc_multi', 'poll', 'poll_multi']
export const ITEM_TYPES = ['order', 'ranking', 'budget', 'matching', 'grid']

const blank = (s: string) => s.trim() === ''

/**
 * Changes the type. Choices go aside when a choice question becomes a scale and come back when it
 * turns into a choice question again while the scale has no statements.
 */
export function switchType(f: Fields, to: string): void {
  const from = f.qtype
  if (from === to) return
  if (CHOICE_TYPES.includes(from) && to === 'scale') {
    f.asideChoices = f.choices
    f.choices = [choiceField(newId(f)), choiceField(newId(f))]
  } else if (from === 'scale' && CHOICE_TYPES.includes(to) && f.asideChoices) {
    if (f.statements.every((s) => blank(s.text))) f.choices = f.asideChoices
    f.asideChoices = null
  }
  if (to === 'mc_single') {
    // A single choice keeps one correct option: the first marked.
    let seen = false
    for (const c of f.choices) {
      if (c.correct && seen) c.correct = false
      if (c.correct) seen = true
    }
  }
  if (ITEM_TYPES.includes(to) && f.items.length === 0) f.items = [itemField(newId(f)), itemField(newId(f))]
  f.qtype = to
}
