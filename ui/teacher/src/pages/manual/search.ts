// Search in the manual: every occurrence, case-insensitive, the query taken literally.
export const MIN_QUERY = 2

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

export function searchPattern(query: string): RegExp | null {
  const q = query.trim()
  return q.length < MIN_QUERY ? null : new RegExp(escapeRegExp(q), 'giu')
}

/** Start and end of every match in a text. */
export function matchRanges(text: string, pattern: RegExp | null): [number, number][] {
  if (!pattern) return []
  const out: [number, number][] = []
  for (const m of text.matchAll(pattern)) out.push([m.index!, m.index! + m[0].length])
  return out
}

/** The next mark when stepping forward (+1) or back (-1), wrapping around. */
export function stepIndex(current: number, count: number, dir: 1 | -1): number {
  if (count === 0) return -1
  if (current < 0) return dir === 1 ? 0 : count - 1
  return (current + dir + count) % count
}
