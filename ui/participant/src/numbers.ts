// Numbers as people type them, read the way their language writes them: in German "," is the decimal
// mark and "." groups thousands ("1.000" is a thousand, "1.234,5"), in English the other way round
// ("1,200"). A lone other mark without a group of three is still a decimal ("2.5" in German, "2,5" in
// English), as pupils type them. Blanks between digits group thousands in both; digits of any script
// count ("١٢٫٥"); a power of ten may follow ("1e3").

export type NumberProblem = 'chars' | 'marks' | 'digits' | 'range'
export type NumberReading = { ok: true; value: number | null } | { ok: false; reason: NumberProblem; sign?: string }

/** Significant digits a number keeps exactly through the 64-bit float every screen and the store use. */
export const EXACT_DIGITS = 15
/** The smallest magnitude a float holds with all its digits (below it digits are lost, then everything). */
const SMALLEST_EXACT = 2 ** -1022

/** The decimal mark of a language: "." in English, Chinese, Japanese and Korean, else ",". */
export function decimalMarkOf(lang: string): ',' | '.' {
  const sample = new Intl.NumberFormat(lang.toLowerCase().split('-')[0] || 'en').formatToParts(1.5)
  return sample.find((p) => p.type === 'decimal')?.value === ',' ? ',' : '.'
}

const BLANKS = /(\d)[\s\u00a0\u202f\u2009']+(?=\d)/g
const EXPONENT = /e[+-]?\d+$/i
const DIGIT = /\p{Nd}/u

/** Digits of other scripts as 0–9: decimal digits come in runs of ten from zero, so the place in the run is the value. */
function asciiDigits(text: string): string {
  return text.replace(/\p{Nd}/gu, (c) => {
    let cp = c.codePointAt(0)!
    let place = 0
    while (DIGIT.test(String.fromCodePoint(cp - 1))) {
      cp--
      place++
    }
    return String(place % 10)
  })
}

/** Whether a whole part is written in groups of three (split by `mark` or a blank) after a first group of one to three digits. */
function grouped(whole: string, mark: string): boolean {
  const parts = whole.split(mark === '.' ? /[. ]/ : mark === ',' ? /[, ]/ : / /)
  return parts.length > 1 && /^[1-9]\d{0,2}$/.test(parts[0]) && parts.slice(1).every((p) => /^\d{3}$/.test(p))
}

/** The typed text as a number in the language `lang`: null for an empty text; a reason when unreadable. */
export function readTypedNumber(text: string | number | null | undefined, lang: string): NumberReading {
  if (typeof text === 'number') return Number.isFinite(text) ? { ok: true, value: text } : { ok: false, reason: 'range' }
  const decimal = decimalMarkOf(lang)
  const group = decimal === ',' ? '.' : ','
  let s = asciiDigits(String(text ?? ''))
    .trim()
    .replace(/[\u2212\u2013]/g, '-')
    .replace(/\u066b/g, decimal)
    .replace(/\u066c/g, group)
  if (s === '') return { ok: true, value: null }
  s = s.replace(BLANKS, '$1 ')
  const sign = /^[+-]/.test(s) ? s[0] : ''
  s = s.slice(sign.length)
  const exponent = s.match(EXPONENT)?.[0] ?? ''
  s = s.slice(0, s.length - exponent.length)
  const stray = s.match(/[^\d., ]/)
  if (stray) return { ok: false, reason: 'chars', sign: stray[0] }
  if (!/\d/.test(s)) return { ok: false, reason: 'marks' }
  const count = (c: string) => s.split(c).length - 1
  const last = Math.max(s.lastIndexOf(','), s.lastIndexOf('.'))
  let whole = s
  let fraction = ''
  const decimalAt = (at: number) => {
    whole = s.slice(0, at)
    fraction = s.slice(at + 1)
  }
  if (count(',') && count('.')) {
    // Both marks: the last one is the decimal mark, the other one only groups ("1,234.5" read anywhere).
    const mark = s[last]
    if (count(mark) > 1 || !grouped(s.slice(0, last), mark === ',' ? '.' : ',')) return { ok: false, reason: 'marks' }
    decimalAt(last)
  } else if (count(group) || count(decimal) > 1) {
    // One kind of mark: groups of three when it reads so, else a single mark is the decimal mark.
    const mark = count(group) ? group : decimal
    if (!grouped(s, mark)) {
      if (count(mark) > 1) return { ok: false, reason: 'marks' }
      decimalAt(last)
    }
  } else if (last >= 0) decimalAt(last)
  // Blanks in a whole part without other marks must group it too ("1 000", not "1 5").
  if (/^[\d ]* [\d ]*$/.test(whole) && !grouped(whole, ' ')) return { ok: false, reason: 'marks' }
  if (!/^\d*$/.test(fraction) || (!/\d/.test(whole) && fraction === '')) return { ok: false, reason: 'marks' }
  const digits = whole.replace(/\D/g, '') + fraction
  // More digits than a float keeps would be stored as another number than the one typed.
  if (digits.replace(/^0+/, '').replace(/0+$/, '').length > EXACT_DIGITS) return { ok: false, reason: 'digits' }
  const value = Number(`${sign}${whole.replace(/\D/g, '') || '0'}.${fraction || '0'}${exponent}`)
  // A power of ten past what a float holds would be stored as infinity, or as 0 or a rounded tiny
  // number, not as the number typed.
  const nonzero = /[1-9]/.test(digits)
  if (!Number.isFinite(value) || (nonzero && Math.abs(value) < SMALLEST_EXACT)) return { ok: false, reason: 'range' }
  // "-0" is zero, stored and shown without a sign.
  return { ok: true, value: value === 0 ? 0 : value }
}

/** A number as every screen shows it: the language's decimal mark, blanks between thousands, at most `digits` decimals. */
export function shownNumber(value: number, lang: string, digits = 20): string {
  const parts = new Intl.NumberFormat(decimalMarkOf(lang) === ',' ? 'de' : 'en', { maximumFractionDigits: digits }).formatToParts(value)
  return parts.map((p) => (p.type === 'group' ? '\u00a0' : p.type === 'minusSign' ? '-' : p.value)).join('')
}

const PLAIN = new Intl.NumberFormat('en', { useGrouping: false, maximumFractionDigits: 20 })

/** A number in the one form it is stored and sent in: a point before the decimals, no groups, no power of ten ("1000.5"). */
export function plainNumber(value: number): string {
  return PLAIN.format(value).replace('\u2212', '-')
}

/** Whether a text is a number in that stored form. */
export function isPlainNumber(text: string): boolean {
  return /^-?\d+(\.\d+)?$/.test(text)
}

/**
 * The length of a constant at the start of `text` that a term reads whole, as the number fields do:
 * one in groups of thousands ("1.000" in German, "1,200" in English, "1 000", with its decimals) or
 * one with a power of ten ("1e3", "2,5e-3"); 0 when none starts there.
 */
export function constantLength(text: string, lang: string): number {
  const decimal = decimalMarkOf(lang)
  const g = decimal === ',' ? '\\.' : ','
  const d = decimal === ',' ? ',' : '\\.'
  const inGroups = `[1-9]\\d{0,2}(?:(?:${g}\\d{3})+|(?:[ \\u00a0\\u202f]\\d{3})+)(?:${d}\\d+)?`
  const power = '[eE][+-]?\\d+'
  const m = text.match(new RegExp(`^(?:${inGroups}(?:${power})?|\\d+(?:[.,]\\d+)?${power})(?!\\d)`))
  return m ? m[0].length : 0
}
