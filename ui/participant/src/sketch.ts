// Drawings of "open" answers: the stored form, its checks, simplification of strokes, the size
// rule and the read-only SVG.
export const W = 1000
export const H = 700
export const MAX_STROKES = 600
export const MAX_JSON = 22_000
export const HISTORY = 40
export const ERASE_RADIUS = 14
export const COLORS = ['currentColor', '#2f80ed', '#e5484d']

export interface Stroke {
  c?: number
  p: number[]
}
export interface Drawing {
  v: 1
  w: 1000
  h: 700
  s: Stroke[]
}

const wholeIn = (x: unknown, max: number) => Number.isInteger(x) && (x as number) >= 0 && (x as number) <= max

/** Whether a value is a drawing with at least one stroke that breaks none of the rules. */
export function isDrawing(v: unknown): v is Drawing {
  if (!v || typeof v !== 'object') return false
  const d = v as Record<string, unknown>
  if (d.v !== 1 || d.w !== W || d.h !== H || !Array.isArray(d.s)) return false
  if (d.s.length === 0 || d.s.length > MAX_STROKES) return false
  return d.s.every((s: unknown) => {
    if (!s || typeof s !== 'object') return false
    const { c, p } = s as Stroke
    if (c !== undefined && c !== 0 && c !== 1 && c !== 2) return false
    if (!Array.isArray(p) || p.length < 2 || p.length % 2 !== 0) return false
    return p.every((x, i) => wholeIn(x, i % 2 === 0 ? W : H))
  })
}

export function drawingOf(strokes: Stroke[]): Drawing | null {
  return strokes.length ? { v: 1, w: W, h: H, s: strokes } : null
}

export const drawingJsonLength = (strokes: Stroke[]) => JSON.stringify({ v: 1, w: W, h: H, s: strokes }).length

function distanceToLine(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax
  const dy = by - ay
  const len = Math.hypot(dx, dy)
  if (len === 0) return Math.hypot(px - ax, py - ay)
  return Math.abs(dy * px - dx * py + bx * ay - by * ax) / len
}

/** Douglas–Peucker on a flat point list; the kept points keep their order. */
export function simplify(p: number[], tolerance: number): number[] {
  const n = p.length / 2
  if (n <= 2) return p.slice()
  const keep = new Uint8Array(n)
  keep[0] = keep[n - 1] = 1
  const ranges: Array<[number, number]> = [[0, n - 1]]
  while (ranges.length) {
    const [a, b] = ranges.pop()!
    let best = -1
    let far = 0
    for (let i = a + 1; i < b; i++) {
      const d = distanceToLine(p[2 * i], p[2 * i + 1], p[2 * a], p[2 * a + 1], p[2 * b], p[2 * b + 1])
      if (d > far) {
        far = d
        best = i
      }
    }
    if (best >= 0 && far > tolerance) {
      keep[best] = 1
      ranges.push([a, best], [best, b])
    }
  }
  const out: number[] = []
  for (let i = 0; i < n; i++) if (keep[i]) out.push(p[2 * i], p[2 * i + 1])
  return out
}

/**
 * Adds a finished stroke: simplified with 1.5, and when the drawing grows beyond the size rule all
 * strokes again with 3 and 5. Null when it cannot be added (the stroke is lost).
 */
export function addStroke(strokes: Stroke[], stroke: Stroke): Stroke[] | null {
  let next = [...strokes, { ...stroke, p: simplify(stroke.p, 1.5) }]
  for (const tol of [3, 5]) {
    if (drawingJsonLength(next) <= MAX_JSON) break
    next = next.map((s) => ({ ...s, p: simplify(s.p, tol) }))
  }
  if (drawingJsonLength(next) > MAX_JSON || next.length > MAX_STROKES) return null
  return next
}

function segmentDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax
  const dy = by - ay
  const l2 = dx * dx + dy * dy
  const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / l2))
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy))
}

/** Whether the eraser at x, y touches a stroke. */
export function touches(s: Stroke, x: number, y: number): boolean {
  const p = s.p
  if (p.length === 2) return Math.hypot(x - p[0], y - p[1]) <= ERASE_RADIUS
  for (let i = 0; i + 3 < p.length; i += 2) if (segmentDistance(x, y, p[i], p[i + 1], p[i + 2], p[i + 3]) <= ERASE_RADIUS) return true
  return false
}

/** A pointer position in canvas units, clamped to the canvas. */
export function canvasPoint(clientX: number, clientY: number, rect: { left: number; top: number; width: number; height: number }): [number, number] {
  const x = Math.round(((clientX - rect.left) / rect.width) * W)
  const y = Math.round(((clientY - rect.top) / rect.height) * H)
  return [Math.max(0, Math.min(W, x)), Math.max(0, Math.min(H, y))]
}

export function pointsAttr(p: number[]): string {
  const pairs: string[] = []
  for (let i = 0; i + 1 < p.length; i += 2) pairs.push(`${p[i]},${p[i + 1]}`)
  if (pairs.length === 1) pairs.push(pairs[0])
  return pairs.join(' ')
}

/** The read-only drawing as SVG text; empty text for no drawing. */
export function drawingSvg(d: unknown, title?: string): string {
  if (!isDrawing(d)) return ''
  const label = title ? `role="img" aria-label="${title.replace(/[&<>"]/g, '')}"` : 'aria-hidden="true"'
  const lines = d.s.map((s) => `<polyline stroke="${COLORS[s.c ?? 0]}" points="${pointsAttr(s.p)}"/>`).join('')
  return `<svg class="zv-sketch" viewBox="0 0 1000 700" fill="none" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" ${label}>${lines}</svg>`
}
