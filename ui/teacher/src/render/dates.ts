// Every date the interface shows, in one date form and one date-time form per language.

/** Seconds since the epoch, a Date, or a stored time: SQLite's "YYYY-MM-DD HH:MM:SS" in UTC, ISO, or a plain day. */
export type When = number | string | Date | null | undefined

const DAY_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/

/** The moment a value stands for; a plain day is that day in the local calendar. */
export function parseWhen(v: When): Date | null {
  if (v === null || v === undefined || v === '') return null
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v
  if (typeof v === 'number') return Number.isFinite(v) ? new Date(v * 1000) : null
  const s = v.trim()
  const day = DAY_ONLY.exec(s)
  if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]))
  const zoned = /[zZ]$|[+-]\d{2}:?\d{2}$/.test(s)
  const d = new Date(zoned ? s.replace(' ', 'T') : `${s.replace(' ', 'T')}Z`)
  return Number.isNaN(d.getTime()) ? null : d
}

const formats = new Map<string, Intl.DateTimeFormat>()

function format(locale: string, withTime: boolean): Intl.DateTimeFormat {
  const key = `${locale}|${withTime}`
  let f = formats.get(key)
  if (!f) {
    const opts: Intl.DateTimeFormatOptions = withTime ? { dateStyle: 'medium', timeStyle: 'short' } : { dateStyle: 'medium' }
    try {
      f = new Intl.DateTimeFormat(locale, opts)
    } catch {
      f = new Intl.DateTimeFormat('en', opts)
    }
    formats.set(key, f)
  }
  return f
}

function shown(v: When, locale: string, withTime: boolean): string {
  if (v === null || v === undefined || v === '') return ''
  const d = parseWhen(v)
  return d ? format(locale, withTime).format(d) : String(v)
}

/** A day: "Oct 26, 2026" / "26.10.2026"; text that is no date is shown as it is. */
export const formatDate = (v: When, locale: string): string => shown(v, locale, false)

/** A moment: "Oct 26, 2026, 10:15 AM" / "26.10.2026, 10:15"; text that is no date is shown as it is. */
export const formatDateTime = (v: When, locale: string): string => shown(v, locale, true)

const MONTH_ONLY = /^(\d{4})-(\d{2})$/

/** A month as the statistics name it ("2026-10"): "Oct 2026" / "Okt. 2026"; other text as it is. */
export function formatMonth(v: string, locale: string): string {
  const m = MONTH_ONLY.exec(v.trim())
  if (!m) return v
  let f: Intl.DateTimeFormat
  try {
    f = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short' })
  } catch {
    f = new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short' })
  }
  return f.format(new Date(Number(m[1]), Number(m[2]) - 1, 1))
}
