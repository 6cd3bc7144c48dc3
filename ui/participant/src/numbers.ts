// Numbers as people type them, read the way their language writes them: in German "," is the decimal
// mark and "." groups thousands ("1.000" is a thousand, "1.234,5"), in English the other way round
// ("1,200"). A lone other mark without a group of three is still a decimal ("2.5" in German, "2,5" in
// English), as pupils type them. Blanks between digits group thousands in both.

export type NumberProblem = 'chars' | 'marks'
export type NumberReading = { ok: true; value: number | null } | { ok: false; reason: NumberProblem; sign?: string }

/** The decimal mark of a language: "." in English, Chinese, Japanese and Korean, else ",". */
export function decimalMarkOf(lang: string): ',' | '.' {
  const sample = new Intl.NumberFormat(lang.toLowerCase().split('-')[0] || 'en').formatToParts(1.5)
  return sample.find((p) => p.type === 'decimal')?.value === ',' ? ',' : '.'
}

const BLANKS = /(\d)[\s\u00a0\u202f\u2009']+(?=\d)/g
const EXPONENT = /e[+-]?\d+$/i

/** Whether a whole part is written in groups of three (split by `mark` or a blank) after a first group of one to three digits. */
function grouped(whole: string, mark: string): boolean {
  const parts = whole.split(mark === '.' ? /[. ]/ : mark === ',' ? /[, ]/ : / /)
  return parts.length > 1 && /^[1-9]\d{0,2}$/.test(parts[0]) && parts.slice(1).every((p) => /^\d{3}$/.test(p))
}

/** The typed text as a number in the language `lang`: null for an empty text; a reason when unreadable. */
export function readTypedNumber(text: string | number | null | undefined, lang: string): NumberReading {
  if (typeof text === 'number') return Number.isFinite(text) ? { ok: true, value: text } : { ok: false, reason: 'marks' }
  let s = String(text ?? '')
    .trim()
    .replace(/[\u2212\u2013]/g, '-')
  if (s === '') return { ok: true, value: null }
  s = s.replace(BLANKS, '$1 ')
  const sign = /^[+-]/.test(s) ? s[0] : ''
  s = s.slice(sign.length)
  const exponent = s.match(EXPONENT)?.[0] ?? ''
  s = s.slice(0, s.length - exponent.length)
  const stray = s.match(/[^\d., ]/)
  if (stray) return { ok: false, reason: 'chars', sign: stray[0] }
  if (!/\d/.test(s)) return { ok: false, reason: 'marks' }
  const decimal = decimalMarkOf(lang)
  const group = decimal === ',' ? '.' : ','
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
  const value = Number(`${sign}${whole.replace(/\D/g, '') || '0'}.${fraction || '0'}${exponent}`)
  return Number.isFinite(value) ? { ok: true, value } : { ok: false, reason: 'marks' }
}

/** A number as read, for the line beside the field: the language's decimal mark, blanks between thousands. */
export function shownNumber(value: number, lang: string): string {
  const parts = new Intl.NumberFormat(decimalMarkOf(lang) === ',' ? 'de' : 'en', { maximumFractionDigits: 10 }).formatToParts(value)
  return parts.map((p) => (p.type === 'group' ? '\u00a0' : p.type === 'minusSign' ? '-' : p.value)).join('')
}

/**
 * The length of a grouped number at the start of `text` ("1.000" in German, "1,200" in English,
 * with its decimals), or 0 when none starts there; terms use it to read their constants.
 */
export function groupedNumberLength(text: string, lang: string): number {
  const decimal = decimalMarkOf(lang)
  const g = decimal === ',' ? '\\.' : ','
  const d = decimal === ',' ? ',' : '\\.'
  const m = text.match(new RegExp(`^[1-9]\\d{0,2}(?:${g}\\d{3})+(?:${d}\\d+)?(?!\\d)`))
  return m ? m[0].length : 0
}
