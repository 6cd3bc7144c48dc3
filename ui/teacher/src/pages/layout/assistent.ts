// The first-session assistant's rules, free of the page.
import type { ConnMode } from '../../composables/useConnectionMode'

export interface TopicRow {
  id: number
  parent_id: number | null
  name: string
  archived?: boolean
  is_sample?: boolean
}

/** Own topics to choose from: not samples, not archived, and no archived topic above them. */
export function ownTopics(tree: TopicRow[]): TopicRow[] {
  const byId = new Map(tree.map((t) => [t.id, t]))
  const blocked = (t: TopicRow): boolean => {
    for (let cur: TopicRow | undefined = t, seen = 0; cur && seen < tree.length + 1; cur = cur.parent_id === null ? undefined : byId.get(cur.parent_id), seen++) {
      if (cur.archived || cur.is_sample) return true
    }
    return false
  }
  return tree.filter((t) => !blocked(t))
}

/** The access path: the stored one when the teacher chose one, else the relay when it answers, else the shared Wi-Fi. */
export function accessPath(stored: ConnMode | null, relayReachable: boolean): ConnMode {
  if (stored) return stored
  return relayReachable ? 'relay' : 'wifi'
}

/** The names of a pasted list: one per line, trimmed, blank lines and repeats left out. */
export function nameList(text: string): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const name = line.trim()
    if (name && !seen.has(name)) {
      seen.add(name)
      out.push(name)
    }
  }
  return out
}

/**
 * Swaps that put the items into the wanted order: `current` are the item ids in their present
 * order, `wanted` the same ids in the chosen one. Each pair is swapped in turn.
 */
export function swapsFor(current: number[], wanted: number[]): [number, number][] {
  const order = [...current]
  const swaps: [number, number][] = []
  for (let i = 0; i < wanted.length; i++) {
    const j = order.indexOf(wanted[i])
    if (j < 0 || j === i) continue
    swaps.push([order[i], order[j]])
    ;[order[i], order[j]] = [order[j], order[i]]
  }
  return swaps
}

/** Moves one entry of a list up or down by one place. */
export function moved<T>(list: T[], index: number, by: -1 | 1): T[] {
  const to = index + by
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return list
  const out = [...list]
  ;[out[index], out[to]] = [out[to], out[index]]
  return out
}
