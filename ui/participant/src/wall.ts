// The questions-and-answers wall and the pace vote as the page keeps them.
type Rec = Record<string, unknown>

export const QA_MAX = 280
export const QA_REPLY_MS = 6000
export const QA_FILE_MB = 10
export const QA_FILE_TYPES = ['jpg', 'jpeg', 'png', 'webp', 'gif', 'heic', 'pdf']
/** Announced in the join: the page takes the wall's changes instead of whole views. */
export const WALL_CHANGES = 'qa_changes'

/** The counter: code points with white-space runs collapsed and the ends trimmed. */
export function qaLength(text: string): number {
  return [...text.replace(/\s+/g, ' ').trim()].length
}

/** A "qa" message over the defaults and the previous value. */
export function mergeWall(prev: Rec | null, d: Rec): Rec {
  return { own: [], voted: [], ...(prev ?? {}), ...d }
}

/** The wall's order: open before answered, then net votes (most first), then id. */
function wallOrder(a: Rec, b: Rec): number {
  const answered = Number(a.answered === true) - Number(b.answered === true)
  if (answered !== 0) return answered
  const net = (r: Rec) => Number(r.votes ?? 0) - Number(r.down ?? 0)
  return net(b) - net(a) || Number(a.id) - Number(b.id)
}

/**
 * A "qa" message that carries changes ({changes: true, changed, gone} besides the view's fields)
 * applied to the previous value: changed items replace those of their id or join the list, gone
 * ids leave it, and the list keeps the wall's order. Any other "qa" message is a whole view.
 */
export function applyWall(prev: Rec | null, d: Rec): Rec {
  if (d.changes !== true) return mergeWall(prev, d)
  const byId = new Map<number, Rec>()
  for (const item of Array.isArray(prev?.items) ? (prev!.items as Rec[]) : []) byId.set(Number(item.id), item)
  for (const id of Array.isArray(d.gone) ? (d.gone as number[]) : []) byId.delete(Number(id))
  for (const item of Array.isArray(d.changed) ? (d.changed as Rec[]) : []) byId.set(Number(item.id), item)
  const { changes: _c, changed: _n, gone: _g, ...head } = d
  return mergeWall(prev, { ...head, items: [...byId.values()].sort(wallOrder) })
}

/** A "qa_mine" message over the defaults and the previous value. */
export function mergeMine(prev: Rec | null, d: Rec): Rec {
  return { enabled: false, items: [], ...(prev ?? {}), ...d }
}

/** The reaches offered: "teacher", "all" when allowed, "group" while in a group. */
export function reaches(qa: Rec | null, inGroup: boolean): string[] {
  const out = ['teacher']
  if (qa?.all_allowed === true) out.push('all')
  if (inGroup) out.push('group')
  return out
}

/** Flips the own vote; a down-vote removes an up-vote and the reverse. */
export function flipVote(qa: Rec, id: number, down: boolean): { on: boolean; voted: number[]; downvoted: number[] } {
  let voted = Array.isArray(qa.voted) ? (qa.voted as number[]).slice() : []
  let downvoted = Array.isArray(qa.downvoted) ? (qa.downvoted as number[]).slice() : []
  const list = down ? downvoted : voted
  const on = !list.includes(id)
  if (down) {
    downvoted = on ? [...downvoted, id] : downvoted.filter((x) => x !== id)
    if (on) voted = voted.filter((x) => x !== id)
  } else {
    voted = on ? [...voted, id] : voted.filter((x) => x !== id)
    if (on) downvoted = downvoted.filter((x) => x !== id)
  }
  return { on, voted, downvoted }
}

/** The pace value to send: the selected button withdraws. */
export function tempoValue(mine: unknown, pressed: string): string {
  return mine === pressed ? '' : pressed
}

/** The teacher's messages: only entries with a numeric id and a file list. */
export function validFiles(list: unknown): Rec[] {
  return (Array.isArray(list) ? (list as Rec[]) : []).filter((m) => m && typeof m.id === 'number' && Array.isArray(m.files))
}

export function highestId(list: Rec[]): number {
  return list.reduce((n, m) => Math.max(n, m.id as number), -1)
}
