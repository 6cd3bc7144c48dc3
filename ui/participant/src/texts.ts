// Text lookup in the page's two tables, number formatting and the language rules of the page.
import { de } from './texts_de'
import { en } from './texts_en'

export type TextValue = string | ((...args: any[]) => string)
export type TextTable = Record<string, TextValue>

export const TABLES: Record<string, TextTable> = { de, en }
export const UI_LANGUAGES = ['de', 'en']

/** The primary subtag in lower case: "de-AT" gives "de". */
export function primary(tag: string): string {
  return tag.toLowerCase().split('-')[0]
}

/** Looks up a key in the table of the language, then English, then German, then the key itself. */
export function lookup(lang: string, key: string, ...args: unknown[]): string {
  const table = TABLES[primary(lang)] ?? en
  const value = table[key] ?? en[key] ?? de[key]
  if (value === undefined) return key
  return typeof value === 'function' ? value(...args) : value
}

/** A number without digit grouping, at most `digits` fraction digits; "—" when missing. */
export function formatNumber(lang: string, value: unknown, digits = 1): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—'
  return new Intl.NumberFormat(primary(lang) === 'de' ? 'de' : 'en', {
    maximumFractionDigits: digits,
    useGrouping: false,
  }).format(value)
}

/** The decimal mark of the language, as formulas are typeset with it. */
export function decimalMark(lang: string): ',' | '.' {
  return primary(lang) === 'de' ? ',' : '.'
}

/** A whole percentage in the language's form ("71 %" in German, "71%" in English); "—" when missing. */
export function formatPercent(lang: string, value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—'
  return new Intl.NumberFormat(primary(lang) === 'de' ? 'de' : 'en', { style: 'percent', maximumFractionDigits: 0 }).format(value / 100)
}

/** The UI languages, "de" first, the others in alphabetical order. */
export function languageList(): string[] {
  return ['de', ...UI_LANGUAGES.filter((l) => l !== 'de').sort()]
}

/** The language the page starts in: a stored choice, else the browser's, else English. */
export function startLanguage(stored: string | null, browser: string | undefined): string {
  if (stored && UI_LANGUAGES.includes(stored)) return stored
  const tag = (browser ?? '').toLowerCase()
  if (UI_LANGUAGES.includes(tag)) return tag
  const p = primary(tag)
  return UI_LANGUAGES.includes(p) ? p : 'en'
}

const HINT = /^[a-z]{2,3}(-[a-z]{2,4})*$/

/** A session's language hint, or null when it does not look like a language tag. */
export function acceptedHint(lang: unknown): string | null {
  return typeof lang === 'string' && HINT.test(lang) ? lang : null
}

/** The cycle of the language button: the UI languages plus the hinted one, without duplicates. */
export function languageCycle(hint: string | null): string[] {
  const list = languageList()
  if (hint && !list.includes(hint)) list.push(hint)
  return list
}

/** The entry after `current` in the cycle: what the language button shows and switches to. */
export function nextLanguage(current: string, hint: string | null): string {
  const cycle = languageCycle(hint)
  const i = cycle.indexOf(current)
  return cycle[(i + 1) % cycle.length]
}

/** Generic labels ("Teilnehmer 3", "Group 2") in the UI language; other labels unchanged. */
export function displayLabel(lang: string, label: string): string {
  const person = /^(Teilnehmer|Participant) (\d+)$/.exec(label)
  if (person) return lookup(lang, 'participantN', Number(person[2]))
  const group = /^(Gruppe|Group) (\d+)$/.exec(label)
  if (group) return lookup(lang, 'groupN', Number(group[2]))
  return label
}
