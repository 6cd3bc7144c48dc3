// Strokes of a sketch answer on its 1000 × 700 canvas, in the three pen colours of the backend.
export const SKETCH_COLORS = ['#111111', '#1565c0', '#c62828'] as const

export function sketchLines(sketch: unknown): { color: string; points: string }[] {
  const s = sketch && typeof sketch === 'object' ? (sketch as Record<string, unknown>).s : null
  if (!Array.isArray(s)) return []
  const out: { color: string; points: string }[] = []
  for (const stroke of s) {
    const c = (stroke as Record<string, unknown>)?.c ?? 0
    const p = (stroke as Record<string, unknown>)?.p
    if (typeof c !== 'number' || !SKETCH_COLORS[c] || !Array.isArray(p) || p.length < 2 || p.length % 2) continue
    const inside = p.every((v, i) => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= (i % 2 ? 700 : 1000))
    if (!inside) continue
    const pairs: string[] = []
    for (let i = 0; i + 1 < p.length; i += 2) pairs.push(`${p[i]},${p[i + 1]}`)
    // A single point draws as a dot.
    if (pairs.length === 1) pairs.push(pairs[0])
    out.push({ color: SKETCH_COLORS[c], points: pairs.join(' ') })
  }
  return out
}
