// Numbers as a teacher types them, read as the interface language writes them (the participant
// page's reader: "1.000" is a thousand and "2,5" two and a half in German, "1,200" twelve hundred in
// English); anything else is refused rather than read as 0.
import { readTypedNumber, shownNumber } from '../../../participant/src/numbers'

export { isPlainNumber } from '../../../participant/src/numbers'

export type NumberReading = { ok: true; value: number | null } | { ok: false; reason: 'unreadable' | 'whole' | 'range' }

export interface NumberRules {
  integer?: boolean
  min?: number
  max?: number
}

/**
 * The typed text as a number in the language `locale`: null for an empty text, undefined for one that
 * is not a number. Without a locale the text is read as the program writes numbers ("1.5", "1000").
 */
export function parseNumber(text: string | number | null | undefined, locale = 'en'): number | null | undefined {
  if (text === null || text === undefined) return null
  const r = readTypedNumber(text, locale)
  return r.ok ? r.value : undefined
}

/** Reads a typed number against the rules of its field. */
export function readNumber(text: string | number | null | undefined, rules: NumberRules = {}, locale = 'en'): NumberReading {
  const v = parseNumber(text, locale)
  if (v === undefined) return { ok: false, reason: 'unreadable' }
  if (v === null) return { ok: true, value: null }
  if (rules.integer && !Number.isInteger(v)) return { ok: false, reason: 'whole' }
  if ((rules.min !== undefined && v < rules.min) || (rules.max !== undefined && v > rules.max)) return { ok: false, reason: 'range' }
  return { ok: true, value: v }
}

/** A number as an input field shows it: in the interface language, without digit groups. */
export function numberText(v: number | null | undefined, locale: string): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return ''
  return new Intl.NumberFormat(locale, { useGrouping: false, maximumFractionDigits: 10 }).format(v).replace('\u2212', '-')
}

/**
 * A figure for reading in the display language, as the phones show it: the language's decimal mark,
 * blanks between thousands ("6 892,13", "6 892.13"), at most `digits` fraction digits, none padded;
 * "–" when missing.
 */
export function decimalText(v: unknown, locale: string, digits = 2): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '–'
  return shownNumber(v, locale, digits)
}

/** A percentage (0 to 100) in the display language's form: "71 %" in German, "71%" in English; "–" when missing. */
export function percentText(v: unknown, locale: string, digits = 0): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '–'
  return new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: digits }).format(v / 100)
}
