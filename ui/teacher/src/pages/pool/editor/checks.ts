// Rules for good questions, run over a question as stored (editor and guided review alike).
import { parseJson } from '../types'

export type Category = 'verraet' | 'handwerk' | 'sprache' | 'zeitlos' | 'anzeige'

export interface Finding {
  key: string
  category: Category
  values: Record<string, string | number>
}

export interface CheckedQuestion {
  qtype: string
  body_md?: string | null
  solution_md?: string | null
  options_json?: unknown
  i18n_json?: unknown
  time_budget_s?: number | null
}

type Obj = Record<string, any>

const CATEGORY: Record<string, Category> = {
  laenge_lang: 'verraet',
  laenge_kurz: 'verraet',
  absolut: 'verraet',
  weich: 'verraet',
  echo: 'verraet',
  alle_richtig: 'verraet',
  block_vorn: 'verraet',
  loesung_buchstabe: 'handwerk',
  doppelt: 'handwerk',
  doppelt_eintrag: 'handwerk',
  doppelt_kategorie: 'handwerk',
  satzzeichen: 'handwerk',
  mischen_oben: 'handwerk',
  mischen_zahlen: 'handwerk',
  mischen_janein: 'handwerk',
  loesung_leer: 'handwerk',
  verneinung: 'sprache',
  uebersetzung: 'sprache',
  britisch: 'sprache',
  folie: 'zeitlos',
  jahr: 'zeitlos',
  lang_am_handy: 'anzeige',
  zeit_knapp: 'anzeige',
}

export const CHECK_KEYS = Object.keys(CATEGORY)

const WITH_CORRECT = ['mc_single', 'mc_multi', 'numeric', 'order', 'matching', 'cloze']
const CHOICE = ['mc_single', 'mc_multi', 'poll', 'poll_multi']

/** The text the rules look at: without the characters * _ ` $ \ and trimmed. */
export const clean = (s: unknown): string => (typeof s === 'string' ? s.replace(/[*_`$\\]/g, '').trim() : '')
export const words = (s: string): string[] => s.toLocaleLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []
const letters = (s: string) => (s.match(/\p{L}/gu) ?? []).length
const len = (s: string) => [...s].length

const ABSOLUTE = [
  'immer',
  'nie',
  'niemals',
  'ausschließlich',
  'stets',
  'grundsätzlich',
  'keinerlei',
  'zwingend',
  'ausnahmslos',
  'sämtliche',
  'in jedem fall',
  'auf keinen fall',
  'unter keinen umständen',
  'gar nicht',
  'gar kein',
  'gar keine',
  'überhaupt nicht',
  'überhaupt kein',
  'überhaupt keine',
  'gilt nur',
  'gelten nur',
  'funktioniert nur',
  'funktionieren nur',
  'always',
  'never',
  'exclusively',
  'solely',
  'entirely',
  'invariably',
  'without exception',
  'whatsoever',
  'in every case',
  'under no circumstances',
  'not at all',
  'no at all',
  'none at all',
  'only applies',
  'applies only',
  'apply only',
  'only works',
  'works only',
  'work only',
]
const RESTRICTING = ['nur', 'lediglich', 'only', 'merely']
// A word before an absolute that softens it ("fast immer", "almost always").
const SOFTENERS = new Set(['fast', 'beinahe', 'nahezu', 'quasi', 'almost', 'nearly', 'virtually', 'practically'])
const HEDGING = [
  'meist',
  'meistens',
  'oft',
  'häufig',
  'in der regel',
  'typischerweise',
  'üblicherweise',
  'manchmal',
  'teilweise',
  'unter umständen',
  'in vielen fällen',
  'usually',
  'often',
  'typically',
  'generally',
  'sometimes',
  'mostly',
  'frequently',
  'in general',
  'in many cases',
  'tends to',
  'tend to',
]
const QUESTION_WORDS = new Set([
  'welche',
  'welcher',
  'welches',
  'welchen',
  'mehrere',
  'richtig',
  'richtige',
  'richtigen',
  'korrekt',
  'korrekte',
  'aussage',
  'aussagen',
  'folgende',
  'folgenden',
  'zutreffend',
  'zutreffende',
  'antwort',
  'antworten',
  'which',
  'several',
  'correct',
  'following',
  'statement',
  'statements',
  'answer',
  'answers',
  'options',
])

/** The phrases of a list that occur in a text as whole words, softened forms not counted. */
export function phrasesIn(text: string, phrases: string[]): string[] {
  const ws = words(text)
  const found: string[] = []
  for (const p of phrases) {
    const pw = p.split(' ')
    for (let i = 0; i + pw.length <= ws.length; i++) {
      if (!pw.every((w, j) => ws[i + j] === w)) continue
      if (i > 0 && SOFTENERS.has(ws[i - 1])) continue
      found.push(p)
      break
    }
  }
  return found
}

const normalOption = (s: string) =>
  clean(s)
    .toLocaleLowerCase()
    .replace(/\s+/g, ' ')
    .replace(/[.!?]$/, '')
    .trim()

function hasDuplicate(texts: string[]): boolean {
  const seen = new Set<string>()
  for (const t of texts.map(normalOption)) {
    if (t === '') continue
    if (seen.has(t)) return true
    seen.add(t)
  }
  return false
}

function lengthFindings(correct: string[], wrong: string[], add: Add) {
  const all = [...correct, ...wrong]
  if (Math.max(...all.map(len)) < 20) return
  const mean = (xs: string[]) => xs.reduce((n, x) => n + len(x), 0) / xs.length
  const wrongMean = mean(wrong)
  // Wrong options without text give no ratio.
  if (wrongMean === 0) return
  const ratio = mean(correct) / wrongMean
  const shown = Math.round(ratio * 100) / 100
  if (ratio > 1.25) add('laenge_lang', { ratio: shown })
  else if (ratio < 0.75) add('laenge_kurz', { ratio: shown })
}

type Add = (key: string, values?: Record<string, string | number>) => void

function echoFinding(body: string, correct: string[], wrong: string[]): boolean {
  const bodyWords = new Set(words(body.replace(/\([^)]*\)/g, ' ')).filter((w) => letters(w) >= 6 && !QUESTION_WORDS.has(w)))
  if (!bodyWords.size) return false
  const repeated = (s: string) => new Set(words(s).filter((w) => bodyWords.has(w)))
  const union = new Set<string>()
  for (const c of correct) {
    const r = repeated(c)
    if (!r.size) return false
    r.forEach((w) => union.add(w))
  }
  if (union.size < 2) return false
  return wrong.every((w) => repeated(w).size === 0)
}

// Emphasised passages (bold, italic, underlined) are taken out before looking for a negation.
const EMPHASIS = /\*\*[^*]+\*\*|__[^_]+__|<u>[\s\S]*?<\/u>|\*[^*\s][^*]*\*|\b_[^_\s][^_]*_\b/g
const NEGATION = /^(nicht|kein\p{L}*|falsch\p{L}*|unzutreffend\p{L}*|not|except|incorrect|false|wrong)$/u
const TRUE_WORD = /^(richtig\p{L}*|korrekt\p{L}*|zutreffend\p{L}*|wahr|wahre\p{L}*|stimmt|correct|true|right|accurate)$/u

export function negationUnemphasised(body: string): boolean {
  const plainBody = body.replace(EMPHASIS, ' ')
  const ws = words(plainBody)
  const neg = ws.map((w, i) => (NEGATION.test(w) ? i : -1)).filter((i) => i >= 0)
  if (!neg.length) return false
  const trimmed = body.trim()
  if (/^(welche|which)\b/i.test(clean(trimmed)) && trimmed.endsWith('?')) return true
  const truths = ws.map((w, i) => (TRUE_WORD.test(w) ? i : -1)).filter((i) => i >= 0)
  return neg.some((n) => truths.some((t) => Math.abs(t - n) <= 5))
}

// The keyword in either case; the letter capital, or small when punctuation or a verb follows.
const LETTER_REF =
  /\b(?:[Aa]ntwortoption|[Aa]ntwort|[Oo]ption|[Aa]ussage|[Aa]nswer|[Cc]hoice|[Ss]tatement)\s+(?:[A-F]\b|[a-f](?=\s*[.,;:!?)]|\s+(?:ist|is|sind|are|war|was|wäre|stimmt)\b))/

export const namesLetter = (solution: string): boolean => LETTER_REF.test(solution)

const BRITISH =
  /\b(fibres?|colour\p{L}*|centres?|centred|metres?|litres?|analogue|catalogues?|behaviour\p{L}*|neighbour\p{L}*|favour\p{L}*|labour\p{L}*|analysed|organis(?:e|ed|es|ing|ation|ations|er|ers)|recognis(?:e|ed|es|ing|able|ation)|optimis(?:e|ed|es|ing|ation|er)|synchronis(?:e|ed|es|ing|ation)|licence[sd]?|grey|defence|travelled|labelled|modelling)\b/giu
// Fixed terms that keep their British spelling.
const BRITISH_TERMS = /\b(labour party|earl grey|grey's anatomy|centre pompidou)\b/gi

export function britishWords(text: string): string[] {
  const t = text.replace(BRITISH_TERMS, ' ')
  const found = (t.match(BRITISH) ?? []).map((w) => w.toLocaleLowerCase())
  return [...new Set(found)]
}

const UNIT_AFTER = /^\s?(?:%|‰|°|€|\$|[kKmMcGµ]?(?:m|g|s|l|b|B|Hz|W|V|A|J|N)\b|km|mm|cm|kg|mg|ms|min|h|px|pt|MB|GB|kB)/

export function slideReference(text: string): boolean {
  for (const m of text.matchAll(/\b(folien?|seiten?|slides?|pages?)\s+(\d+)/giu)) {
    const after = text.slice((m.index ?? 0) + m[0].length)
    if (UNIT_AFTER.test(after) && /^\s?\S/.test(after) && !/^\s?[-–,.;:!?)]/.test(after)) continue
    return true
  }
  return false
}

const MONTHS =
  /(januar|jänner|februar|märz|april|mai|juni|juli|august|september|oktober|november|dezember|january|february|march|may|june|july|october|december|jan|feb|mar|apr|jun|jul|aug|sep|sept|oct|okt|nov|dec|dez)\.?\s$/i

export function loneYear(text: string): boolean {
  for (const m of text.matchAll(/(?<![\p{L}\p{N}])(20[2-4]\d)(?![\p{L}\p{N}])/gu)) {
    const at = m.index ?? 0
    const before = text.slice(0, at)
    const after = text.slice(at + 4)
    if (/\d[./-]\s?$/.test(before) || /[/.-]\d/.test(after.slice(0, 2))) continue // date or part of a number
    if (/\d\s?[-–]\s?$/.test(before) || /^\s?[-–]\s?\d/.test(after) || (/\b(bis|to|from|von)\s$/i.test(before) && /\d/.test(before))) continue
    if (/(?:\bv|version\s|release\s)$/i.test(before) || /^\.\d/.test(after)) continue
    if (MONTHS.test(before)) continue
    if (UNIT_AFTER.test(after) && /^\s?[^\s,.;:!?)]/.test(after)) continue
    return true
  }
  return false
}

const OTHERS_REFERENCE = [
  'all of the above',
  'none of the above',
  'both of the above',
  'a und b',
  'a and b',
  'alle oben',
  'alle genannten',
  'keine der genannten',
  'alle der genannten',
  'keine der oben',
]
const YES_NO = new Set(['ja', 'nein', 'yes', 'no', 'wahr', 'falsch', 'true', 'false', 'richtig', 'stimmt', 'stimmt nicht'])
const NUMBER_OPTION = /^[-−+]?\d[\d.,'\s]*(?:\s*[^\d\s][^\d]{0,7})?$/

function textsOf(list: unknown): { id: string; text: string }[] {
  return (Array.isArray(list) ? list : [])
    .filter((x) => x && typeof x === 'object')
    .map((x: Obj) => ({ id: typeof x.id === 'string' ? x.id : '', text: typeof x.text_md === 'string' ? x.text_md : '' }))
}

function missingTranslations(q: CheckedQuestion, o: Obj): { lang: string; parts: string[] }[] {
  const i18n = parseJson<Obj>(q.i18n_json, {})
  const out: { lang: string; parts: string[] }[] = []
  const needs = (s: unknown) => typeof s === 'string' && letters(clean(s)) >= 3 && !/\$|\\\(|\\\[/.test(s)
  const has = (s: unknown) => typeof s === 'string' && s.trim() !== ''
  for (const [lang, m] of Object.entries(i18n ?? {})) {
    if (!m || typeof m !== 'object') continue
    const v = m as Obj
    const over = parseJson<Obj>(v.options_json ?? v.options, {})
    const parts: string[] = []
    if (needs(q.body_md) && !has(v.body_md)) parts.push('body')
    if (needs(q.solution_md) && !has(v.solution_md)) parts.push('solution')
    for (const [member, part] of [
      ['choices', 'option'],
      ['items', 'item'],
      ['categories', 'category'],
      ['statements', 'statement'],
    ] as const) {
      const translated = new Map(textsOf(over?.[member]).map((x) => [x.id, x.text]))
      const missing = textsOf(o[member]).filter((x) => needs(x.text) && !has(translated.get(x.id))).length
      for (let i = 0; i < missing; i++) parts.push(part)
    }
    if (parts.length) out.push({ lang, parts })
  }
  return out
}

/** The findings of one question. `baseLang` is the language of its base texts. */
export function checkQuestion(q: CheckedQuestion, baseLang = 'de'): Finding[] {
  const out: Finding[] = []
  const add: Add = (key, values = {}) => out.push({ key, category: CATEGORY[key], values })
  const o = parseJson<Obj>(q.options_json, {}) ?? {}
  const qtype = q.qtype
  const body = clean(q.body_md)
  const solution = clean(q.solution_md)
  const choices = textsOf(o.choices).map((c) => ({ ...c, text: clean(c.text) }))
  const correctIds = new Set(Array.isArray(o.correct) ? o.correct : [])
  const shuffle = o.shuffle === true

  if (qtype === 'mc_single' || qtype === 'mc_multi') {
    const correct = choices.filter((c) => correctIds.has(c.id)).map((c) => c.text)
    const wrong = choices.filter((c) => !correctIds.has(c.id)).map((c) => c.text)
    if (correct.length && wrong.length) {
      lengthFindings(correct, wrong, add)
      const absWrong = wrong.map((w) => phrasesIn(w, ABSOLUTE))
      const restrictWrong = wrong.map((w) => phrasesIn(w, RESTRICTING))
      const inCorrect = correct.some((c) => phrasesIn(c, ABSOLUTE).length || phrasesIn(c, RESTRICTING).length)
      const oneAbsolute = absWrong.some((a) => a.length)
      const twoMarked = absWrong.filter((a, i) => a.length || restrictWrong[i].length).length >= 2
      if (oneAbsolute && twoMarked && !inCorrect) {
        const named = [...new Set([...absWrong.flat(), ...restrictWrong.flat()])].slice(0, 4)
        add('absolut', { words: named.join(', ') })
      }
      if (correct.every((c) => phrasesIn(c, HEDGING).length) && wrong.every((w) => !phrasesIn(w, HEDGING).length)) add('weich')
      if (echoFinding(clean(q.body_md), correct, wrong)) add('echo')
    }
    if (qtype === 'mc_multi' && choices.length >= 2) {
      const flags = choices.map((c) => correctIds.has(c.id))
      const k = flags.filter(Boolean).length
      if (k === choices.length) add('alle_richtig')
      else if (!shuffle && k >= 2 && flags.slice(0, k).every(Boolean)) add('block_vorn')
    }
  }

  if (CHOICE.includes(qtype)) {
    if (namesLetter(q.solution_md ?? '')) add('loesung_buchstabe')
    if (hasDuplicate(choices.map((c) => c.text))) add('doppelt')
    const punct = choices.filter((c) => letters(c.text) >= 3).map((c) => /[.!?]$/.test(c.text))
    if (punct.some(Boolean) && !punct.every(Boolean)) add('satzzeichen')
    if (shuffle && choices.length) {
      if (choices.some((c) => phrasesIn(c.text, OTHERS_REFERENCE).length)) add('mischen_oben')
      else if (choices.every((c) => NUMBER_OPTION.test(c.text))) add('mischen_zahlen')
      else if (
        choices.every((c) =>
          YES_NO.has(
            c.text
              .toLocaleLowerCase()
              .replace(/[.!?]$/, '')
              .trim(),
          ),
        )
      )
        add('mischen_janein')
    }
    const long = choices.filter((c) => len(c.text) > 140).length
    if (long) add('lang_am_handy', { n: long })
  }
  if (['order', 'matching', 'ranking', 'budget'].includes(qtype) && hasDuplicate(textsOf(o.items).map((x) => x.text))) add('doppelt_eintrag')
  if (qtype === 'matching' && hasDuplicate(textsOf(o.categories).map((x) => x.text))) add('doppelt_kategorie')

  if (WITH_CORRECT.includes(qtype) || CHOICE.includes(qtype)) {
    if (negationUnemphasised(q.body_md ?? '')) add('verneinung')
  }
  if (WITH_CORRECT.includes(qtype) && solution === '') add('loesung_leer')

  for (const m of missingTranslations(q, o)) add('uebersetzung', { lang: m.lang, parts: m.parts.join(', ') })

  const english: string[] = []
  const i18n = parseJson<Obj>(q.i18n_json, {}) ?? {}
  const allTexts = (b: string | null | undefined, s: string | null | undefined, opts: Obj) => [
    b ?? '',
    s ?? '',
    ...['choices', 'items', 'categories', 'statements'].flatMap((m) => textsOf(opts?.[m]).map((x) => x.text)),
  ]
  if (baseLang === 'en') english.push(...allTexts(q.body_md, q.solution_md, o))
  if (i18n.en && typeof i18n.en === 'object')
    english.push(...allTexts(i18n.en.body_md, i18n.en.solution_md, parseJson<Obj>(i18n.en.options_json, {})), i18n.en.title ?? '')
  const brit = britishWords(english.join('\n'))
  if (brit.length) add('britisch', { words: brit.slice(0, 4).join(', ') })

  if (slideReference(body)) add('folie')
  if (loneYear(body)) add('jahr')

  const budget = q.time_budget_s
  if (typeof budget === 'number' && budget > 0) {
    const chars = len(body) + choices.reduce((n, c) => n + len(c.text), 0)
    const reading = Math.round(chars / 25)
    if (budget < reading) add('zeit_knapp', { reading, budget })
  }
  return out
}

/** Findings split into open ones and those the teacher acknowledged. */
export function splitAcknowledged(findings: Finding[], acknowledged: string[]): { open: Finding[]; acknowledged: Finding[] } {
  const ok = new Set(acknowledged)
  return { open: findings.filter((f) => !ok.has(f.key)), acknowledged: findings.filter((f) => ok.has(f.key)) }
}

/** The acknowledged finding keys as stored with a question (`hinweise_ok`); none for anything unreadable. */
export function storedAcknowledged(v: unknown): string[] {
  try {
    const x = typeof v === 'string' ? JSON.parse(v) : v
    return Array.isArray(x) ? x.filter((k): k is string => typeof k === 'string') : []
  } catch {
    return []
  }
}
