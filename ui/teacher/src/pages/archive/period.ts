// The period of the statistics in the teacher's local calendar. Days are counted on the calendar,
// never in milliseconds: a day with a clock change is 23 or 25 hours long.
// The backend compares these days with the UTC day of a session's start, so a session begun in the
// first one or two local hours of the first day falls outside; the archive and the API rely on that.
export type Preset = '90d' | '180d' | 'year' | 'all'

export interface StatsFilter {
  from: string | null
  to: string | null
  course_id: number | null
  topic_id: number | null
  include_samples: boolean
}

const DAYS_BEFORE: Record<Exclude<Preset, 'all'>, number> = { '90d': 89, '180d': 179, year: 364 }

const two = (n: number) => String(n).padStart(2, '0')

/** Year-month-day of a local date. */
export function localDay(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
}

/** First and last day of a preset, both included; null for "all". */
export function presetRange(preset: Preset, now: Date = new Date()): { from: string; to: string } | null {
  if (preset === 'all' || !(preset in DAYS_BEFORE)) return null
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - DAYS_BEFORE[preset])
  return { from: localDay(from), to: localDay(now) }
}

export function statsFilter(opts: { preset: Preset; courseId?: number | null; topicId?: number | null; samplesHidden?: boolean; now?: Date }): StatsFilter {
  const range = presetRange(opts.preset, opts.now)
  return {
    from: range?.from ?? null,
    to: range?.to ?? null,
    course_id: opts.courseId ?? null,
    topic_id: opts.topicId ?? null,
    include_samples: !opts.samplesHidden,
  }
}

/**
 * The months from the first to the last of the list, each once in order: a month without sessions
 * between two stands with none, so that the bars keep the calendar's spacing. `month` is "YYYY-MM".
 */
export function everyMonth<T extends { month?: unknown }>(list: T[], empty: (month: string) => T): T[] {
  const known = new Map<string, T>()
  for (const entry of list) if (typeof entry?.month === 'string' && /^\d{4}-\d{2}$/.test(entry.month)) known.set(entry.month, entry)
  const months = [...known.keys()].sort()
  if (months.length === 0) return list
  const out: T[] = []
  let [y, m] = months[0].split('-').map(Number)
  const last = months[months.length - 1]
  for (;;) {
    const key = `${y}-${two(m)}`
    out.push(known.get(key) ?? empty(key))
    if (key >= last) return out
    m += 1
    if (m > 12) {
      m = 1
      y += 1
    }
  }
}

/** A topic's score in each month of the statistics' `months` ("YYYY-MM"), the empty months between them included. */
export function monthlyScores(months: unknown[], scores: unknown[]): { month: string; score: number | null }[] {
  const given = months.map((m, i) => ({ month: String(m), score: typeof scores[i] === 'number' ? (scores[i] as number) : null }))
  return everyMonth(given, (month) => ({ month, score: null }))
}
