// Numbers as a teacher types them: "2,5" and "2.5" both mean two and a half, spaces between digit
// groups are allowed, and anything else is refused rather than read as 0.

export type NumberReading = { ok: true; value: number | null } | { ok: false; reason: 'unreadable' | 'whole' | 'range' }

export interface NumberRules {
  integer?: boolean
  min?: number
  max?: number
}

const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i

/** The typed text as a number: null for an empty text, undefined for one that is not a number. */
export function parseNumber(text: string | number | null | undefined): number | null | undefined {
  if (typeof text === 'number') return Number.isFinite(text) ? text : undefined
  if (text === null || text === undefined) return null
  let s = String(text).trim()
  if (s === '') return null
  s = s.replace(/[\u2212\u2013]/g, '-')
  // Blanks between digits group thousands ("1 000", "1 000" as the browser prints it).
  s = s.replace(/(\d)[\s\u00a0\u202f']+(?=\d)/g, '$1')
  const commas = (s.match(/,/g) ?? []).length
  const dots = (s.match(/\./g) ?? []).length
  if (commas && dots) {
    // Both marks: the last one is the decimal mark, the other one only groups ("1.234,5", "1,234.5").
    const decimal = s.lastIndexOf(',') > s.lastIndexOf('.') ? ',' : '.'
    const group = decimal === ',' ? '.' : ','
    if ((decimal === ',' ? commas : dots) > 1) return undefined
    const whole = s.slice(0, s.lastIndexOf(decimal))
    if (!new RegExp(`^[+-]?\\d{1,3}(?:\\${group}\\d{3})+$`).test(whole)) return undefined
    s = s.split(group).join('').replace(',', '.')
  } else if (commas === 1) s = s.replace(',', '.')
  else if (commas > 1) return undefined
  if (!NUMBER.test(s)) return undefined
  const v = Number(s)
  return Number.isFinite(v) ? v : undefined
}

/** Reads a typed number against the rules of its field. */
export function readNumber(text: string | number | null | undefined, rules: NumberRules = {}): NumberReading {
  const v = parseNumber(text)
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

/** A figure for reading in the display language: at most `digits` fraction digits, none padded; "–" when missing. */
export function decimalText(v: unknown, locale: string, digits = 2): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '–'
  return new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(v)
}

/** A percentage (0 to 100) in the display language's form: "71 %" in German, "71%" in English; "–" when missing. */
export function percentText(v: unknown, locale: string, digits = 0): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '–'
  return new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: digits }).format(v / 100)
}
