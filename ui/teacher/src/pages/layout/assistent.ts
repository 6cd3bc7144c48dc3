// The first-session assistant's rules, free of the page.
import type { ConnMode } from '../../composables/useConnectionMode'

export interface TopicRow {
  id: number
  parent_id: number | null
  name: string
  archived?: boolean
  is_sample?: boolean
  sort_order?: number
}

/** Own topics to choose from: not samples, not archived, and no archived topic above them. */
export function ownTopics(tree: TopicRow[]): TopicRow[] {
  const byId = new Map(tree.map((t) => [t.id, t]))
  const blocked = (t: TopicRow): boolean => {
    for (
      let cur: TopicRow | undefined = t, seen = 0;
      cur && seen < tree.length + 1;
      cur = cur.parent_id === null ? undefined : byId.get(cur.parent_id), seen++
    ) {
      if (cur.archived || cur.is_sample) return true
    }
    return false
  }
  return tree.filter((t) => !blocked(t))
}

/**
 * The topic's questions in the order the topics page shows them: the topic's own by their place,
 * then each subtopic's in turn, depth first. The recursive search answers the last changed first,
 * so questions made within one second would come in any order.
 */
export function inTopicOrder<Q extends { id: number; topic_id?: number | null; sort_order?: number }>(list: Q[], tree: TopicRow[], topicId: number): Q[] {
  const place = (t: TopicRow) => t.sort_order ?? 0
  const rank = new Map<number, number>()
  const walk = (id: number) => {
    if (rank.has(id)) return
    rank.set(id, rank.size)
    for (const c of tree.filter((t) => t.parent_id === id).sort((a, b) => place(a) - place(b) || a.id - b.id)) walk(c.id)
  }
  walk(topicId)
  const topicRank = (q: Q) => rank.get(q.topic_id ?? -1) ?? rank.size
  return [...list].sort((a, b) => topicRank(a) - topicRank(b) || (a.sort_order ?? 0) - (b.sort_order ?? 0) || a.id - b.id)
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
