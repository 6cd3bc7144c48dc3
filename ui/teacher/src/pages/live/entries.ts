// The session's plan as entries the cockpit steps through: a question of its own ("q" + session
// question id) or a question block ("c" + block id) standing for all its tasks.

export type Status = 'queued' | 'open' | 'closed' | 'revealed'

export interface SessionItem {
  sq_id: number
  question_id: number
  title: string
  qtype: string
  round: number
  complex_id: number | null
  playlist_item_id: number | null
  status: Status
  answers: number
  gone_answered?: number
  has_solution?: boolean
  solution_sent?: boolean
  titles?: Record<string, unknown> | null
}

export interface Entry {
  key: string
  kind: 'q' | 'c'
  /** The session questions of the entry, in plan order (one for a question). */
  items: SessionItem[]
  status: Status
  title: string
  /** First round of a peer-instruction pair (its second round follows in the plan). */
  firstRound: boolean
  /** Second round of a peer-instruction pair. */
  secondRound: boolean
  /** The run of this question or block: 1 for the first time it is played, then 2, 3 … */
  run: number
}

export const isFinished = (s: Status) => s === 'closed' || s === 'revealed'

function blockStatus(items: SessionItem[]): Status {
  if (items.some((i) => i.status === 'open')) return 'open'
  if (items.every((i) => i.status === 'queued')) return 'queued'
  if (items.every((i) => i.status === 'revealed')) return 'revealed'
  return 'closed'
}

const itemsOf = (snapshot: Record<string, any>): SessionItem[] => (Array.isArray(snapshot?.playlist) ? snapshot.playlist : [])

/** The entries of the session in plan order; a block takes the place of its first task. */
export function sessionEntries(snapshot: Record<string, any>): Entry[] {
  const items = itemsOf(snapshot)
  const out: Entry[] = []
  const blocks = new Map<number, Entry>()
  const runs = new Map<string, number>()
  const runOf = (id: string) => {
    const n = (runs.get(id) ?? 0) + 1
    runs.set(id, n)
    return n
  }
  items.forEach((it, i) => {
    if (it.complex_id !== null && it.complex_id !== undefined) {
      const have = blocks.get(it.complex_id)
      if (have) {
        have.items.push(it)
        have.status = blockStatus(have.items)
        return
      }
      const title = String(snapshot?.complexes?.[String(it.complex_id)]?.title ?? it.title)
      const e: Entry = {
        key: `c${it.complex_id}`,
        kind: 'c',
        items: [it],
        status: it.status,
        title,
        firstRound: false,
        secondRound: false,
        run: runOf(`b${it.playlist_item_id ?? it.sq_id}`),
      }
      blocks.set(it.complex_id, e)
      out.push(e)
      return
    }
    const next = items[i + 1]
    const firstRound = it.round === 1 && !!next && next.round === 2 && next.question_id === it.question_id && next.complex_id == null
    const secondRound = it.round === 2
    out.push({
      key: `q${it.sq_id}`,
      kind: 'q',
      items: [it],
      status: it.status,
      title: it.title,
      firstRound,
      secondRound,
      run: secondRound ? (runs.get(`q${it.question_id}`) ?? 1) : runOf(`q${it.question_id}`),
    })
  })
  return out
}

/** The entry of a key, or of a session question (its block when it has one). */
export function entryOf(entries: Entry[], key: string | null): Entry | null {
  if (!key) return null
  return entries.find((e) => e.key === key) ?? null
}

export function entryOfSq(entries: Entry[], sqId: number): Entry | null {
  return entries.find((e) => e.items.some((i) => i.sq_id === sqId)) ?? null
}

/** The entry that follows in the plan, if any. */
export function followerOf(entries: Entry[], e: Entry): Entry | null {
  const at = entries.indexOf(e)
  return at >= 0 ? (entries[at + 1] ?? null) : null
}

/** A closed first round whose second round is not played yet. */
export function discussionPending(entries: Entry[], e: Entry): boolean {
  if (e.status !== 'closed') return false
  if (e.kind === 'c')
    return (
      e.items.some((i) => i.round === 1) &&
      entries.some(
        (o) => o !== e && o.kind === 'c' && o.status === 'queued' && o.items.some((i) => i.round === 2 && e.items.some((x) => x.question_id === i.question_id)),
      )
    )
  if (!e.firstRound) return false
  return followerOf(entries, e)?.status === 'queued'
}

/** Every type has a result to show but an information question without a solution. */
export function hasResult(item: SessionItem): boolean {
  return item.qtype !== 'info' || !!item.has_solution
}

/** A finished question (neither round of a peer-instruction pair) or a finished block can be asked again. */
export function canAskAgain(e: Entry): boolean {
  return isFinished(e.status) && (e.kind === 'c' || (!e.firstRound && !e.secondRound))
}
