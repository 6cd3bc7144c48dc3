// The first question's pieces that need no page: the result bars and the elapsed time.

/** Asks the cockpit frame to open the first question. */
export const ERSTE_FRAGE_EVENT = 'zentavio:erste-frage'
/** Asks the cockpit frame to open the first-session assistant. */
export const ASSISTENT_EVENT = 'zentavio:assistent'

export interface Bar {
  label: string
  count: number
  /** Whole percent of the respondents. */
  share: number
}

/** Bars of a choices chart in its order, labelled with the texts the poll was made with. */
export function resultBars(chart: unknown, labels: string[]): Bar[] {
  const c = chart && typeof chart === 'object' ? (chart as Record<string, unknown>) : {}
  const counts = Array.isArray(c.counts) ? c.counts.map((n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0)) : []
  const respondents = typeof c.respondents === 'number' && c.respondents > 0 ? c.respondents : counts.reduce((a, b) => a + b, 0)
  return labels.map((label, i) => {
    const count = counts[i] ?? 0
    return { label, count, share: respondents > 0 ? Math.round((count / respondents) * 100) : 0 }
  })
}

/** Minutes and seconds, "m:ss". */
export function minutesSeconds(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

/** The answers the playlist entry of a question counts so far. */
export function answersOf(snapshot: Record<string, any>, sqId: number | null): number {
  if (sqId === null) return 0
  const entry = (snapshot.playlist ?? []).find((e: any) => e.sq_id === sqId)
  return Number(entry?.answers ?? 0)
}
