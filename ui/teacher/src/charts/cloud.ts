// Row layout of a word cloud: the biggest term in the middle of the first row, then outwards,
// wrapping when a row is full. Text width is estimated from the font size (no canvas needed).

export interface SizedTerm {
  key: string
  text: string
  count: number
  size: number
}

export interface PlacedTerm extends SizedTerm {
  x: number
  y: number
}

// Bold letters run wider than the average; the gap grows with the type so that large words never touch.
export const textWidth = (t: SizedTerm) => Math.max(1, [...t.text].length) * t.size * 0.68
const gapAfter = (t: SizedTerm) => Math.max(24, t.size * 0.6)

/** Width of a term as drawn; the window that shows the cloud measures with its own fonts. */
export type MeasureTerm = (t: SizedTerm) => number

/** A term wider than the cloud is set smaller until it fits, so that no word is cut at the edge. */
function fitted(t: SizedTerm, width: number, measure: MeasureTerm): SizedTerm {
  const w = measure(t)
  if (w <= width) return t
  const size = Math.max(1, Math.floor((t.size * width) / w))
  return { ...t, size }
}

export function layoutCloud(terms: SizedTerm[], width: number, measure: MeasureTerm = textWidth): { placed: PlacedTerm[]; height: number } {
  const widths = new Map<SizedTerm, number>()
  const sized = terms.map((t) => {
    const f = fitted(t, width, measure)
    widths.set(f, Math.min(width, measure(f)))
    return f
  })
  const widthOf = (t: SizedTerm) => widths.get(t) ?? Math.min(width, measure(t))
  const rows: SizedTerm[][] = []
  let row: SizedTerm[] = []
  let used = 0
  for (const t of sized) {
    const w = widthOf(t)
    const gap = row.length ? Math.max(gapAfter(row[row.length - 1]), gapAfter(t)) : 0
    if (row.length && used + gap + w > width) {
      rows.push(row)
      row = []
      used = 0
    }
    used += gap + w
    row.push(t)
  }
  if (row.length) rows.push(row)
  const placed: PlacedTerm[] = []
  let y = 0
  for (const r of rows) {
    // Largest in the middle, the rest alternately right and left of it.
    const ordered: SizedTerm[] = []
    r.forEach((t, i) => (i % 2 ? ordered.push(t) : ordered.unshift(t)))
    const lineHeight = Math.max(...r.map((t) => t.size)) * 1.3
    const gaps = ordered.map((t, i) => (i ? Math.max(gapAfter(ordered[i - 1]), gapAfter(t)) : 0))
    const total = ordered.reduce((s, t, i) => s + widthOf(t) + gaps[i], 0)
    let x = (width - total) / 2
    ordered.forEach((t, i) => {
      const w = widthOf(t)
      x += gaps[i]
      placed.push({ ...t, x: x + w / 2, y: y + lineHeight / 2 })
      x += w
    })
    y += lineHeight
  }
  return { placed, height: y }
}
