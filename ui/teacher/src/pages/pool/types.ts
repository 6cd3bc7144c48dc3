// The 19 question types in the order the page offers them, with their colours.
export const QTYPES = [
  'mc_single',
  'mc_multi',
  'open',
  'poll',
  'poll_multi',
  'numeric',
  'estimate',
  'order',
  'matching',
  'cloze',
  'scale',
  'wordcloud',
  'hotspot',
  'ranking',
  'budget',
  'ideas',
  'grid',
  'formula',
  'info',
] as const

export type QType = (typeof QTYPES)[number]

/** Types without a correct answer. */
export const WITHOUT_CORRECT = new Set<string>(['poll', 'poll_multi', 'scale', 'wordcloud', 'ranking', 'budget', 'ideas', 'grid', 'info'])

const COLOURS: Record<QType, string> = {
  mc_single: '#1565c0',
  mc_multi: '#283593',
  open: '#6a1b9a',
  poll: '#00838f',
  poll_multi: '#00695c',
  numeric: '#2e7d32',
  estimate: '#558b2f',
  order: '#ef6c00',
  matching: '#d84315',
  cloze: '#4e342e',
  scale: '#0277bd',
  wordcloud: '#ad1457',
  hotspot: '#c62828',
  ranking: '#f9a825',
  budget: '#9e9d24',
  ideas: '#7b1fa2',
  grid: '#37474f',
  formula: '#4527a0',
  info: '#616161',
}

export function typeColour(qtype: string): string {
  return (COLOURS as Record<string, string>)[qtype] ?? '#616161'
}

export const isKnownType = (qtype: string): qtype is QType => (QTYPES as readonly string[]).includes(qtype)

/** Rows in the order the editor offers their types; unknown tags after them, by tag. */
export function inTypeOrder<T>(rows: T[], qtypeOf: (row: T) => unknown): T[] {
  const rank = (r: T) => {
    const i = (QTYPES as readonly string[]).indexOf(String(qtypeOf(r) ?? ''))
    return i < 0 ? QTYPES.length : i
  }
  return [...rows].sort((a, b) => rank(a) - rank(b) || String(qtypeOf(a) ?? '').localeCompare(String(qtypeOf(b) ?? '')))
}

/** Parses a JSON text member; objects pass through, anything unreadable gives the fallback. */
export function parseJson<T>(value: unknown, fallback: T): T {
  if (value && typeof value === 'object') return value as T
  if (typeof value !== 'string' || value.trim() === '') return fallback
  try {
    const v = JSON.parse(value)
    return v === null || v === undefined ? fallback : (v as T)
  } catch {
    return fallback
  }
}

/** The title of a topic or question in a content language: its translation when present. */
export function nameIn(base: string, i18n: unknown, lang: string, member = 'name'): string {
  const all = parseJson<Record<string, any>>(i18n, {})
  // A titles object ({lang: title}, as lists send it) holds the text itself, an overlay holds members.
  const entry = all?.[lang]
  const v = typeof entry === 'string' ? entry : entry?.[member]
  return typeof v === 'string' && v.trim() !== '' ? v : base
}
