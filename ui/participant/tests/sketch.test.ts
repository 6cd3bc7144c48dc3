import { describe, expect, it } from 'vitest'
import { addStroke, canvasPoint, drawingJsonLength, drawingSvg, isDrawing, MAX_JSON, simplify, touches, type Stroke } from '../src/sketch'

const drawing = (s: Stroke[]) => ({ v: 1, w: 1000, h: 700, s })

describe('drawings', () => {
  it.each([
    ['a stroke', drawing([{ p: [0, 0, 1000, 700] }]), true],
    ['a single point', drawing([{ c: 2, p: [5, 5] }]), true],
    ['no strokes', drawing([]), false],
    ['odd list', drawing([{ p: [1, 2, 3] }]), false],
    ['outside', drawing([{ p: [1001, 2] }]), false],
    ['fraction', drawing([{ p: [1.5, 2] }]), false],
    ['colour 3', drawing([{ c: 3, p: [1, 2] }]), false],
    ['wrong width', { v: 1, w: 999, h: 700, s: [{ p: [1, 2] }] }, false],
    ['601 strokes', drawing(Array.from({ length: 601 }, () => ({ p: [1, 1] }))), false],
  ])('%s', (_n, value, ok) => {
    expect(isDrawing(value)).toBe(ok)
  })
  it('maps pointer positions to canvas units, clamped', () => {
    const rect = { left: 10, top: 20, width: 500, height: 350 }
    expect(canvasPoint(260, 195, rect)).toEqual([500, 350])
    expect(canvasPoint(0, 1000, rect)).toEqual([0, 700])
  })
})

describe('simplification', () => {
  it('keeps strokes of one or two points', () => {
    expect(simplify([5, 5], 1.5)).toEqual([5, 5])
    expect(simplify([0, 0, 9, 9], 1.5)).toEqual([0, 0, 9, 9])
  })
  it('drops points near the line and keeps corners in order', () => {
    expect(simplify([0, 0, 5, 1, 10, 0], 1.5)).toEqual([0, 0, 10, 0])
    expect(simplify([0, 0, 5, 1, 10, 0], 0.5)).toEqual([0, 0, 5, 1, 10, 0])
    expect(simplify([0, 0, 5, 0, 10, 0, 10, 10, 10, 20], 1.5)).toEqual([0, 0, 10, 0, 10, 20])
  })
  it('measures from the first end point when both ends coincide', () => {
    expect(simplify([0, 0, 30, 0, 0, 0], 1.5)).toEqual([0, 0, 30, 0, 0, 0])
  })
})

describe('adding strokes', () => {
  it('keeps a tap as one point', () => {
    expect(addStroke([], { p: [3, 4] })).toEqual([{ p: [3, 4] }])
  })
  it('refuses the 601st stroke', () => {
    const many = Array.from({ length: 600 }, () => ({ p: [1, 1] }))
    expect(addStroke(many, { p: [2, 2] })).toBeNull()
    expect(addStroke(many.slice(1), { p: [2, 2] })).toHaveLength(600)
  })
  it('simplifies all strokes with 3 and 5 before it refuses a drawing over 22,000 characters', () => {
    // A zig-zag with 2-unit deviations survives 1.5 but not 3.
    const zig = (n: number) => Array.from({ length: n }, (_, i) => [i * 10, 100 + (i % 2) * 2]).flat()
    const strokes = Array.from({ length: 9 }, () => ({ p: zig(300) }))
    expect(drawingJsonLength(strokes)).toBeGreaterThan(MAX_JSON)
    const next = addStroke(strokes.slice(0, 8), { p: zig(300) })
    expect(next).not.toBeNull()
    expect(drawingJsonLength(next!)).toBeLessThanOrEqual(MAX_JSON)
    // Random points far apart cannot be simplified away.
    let seed = 7
    const rnd = () => (seed = (seed * 16807) % 2147483647) % 700
    const noise = Array.from({ length: 3000 }, () => [rnd(), rnd()]).flat()
    expect(addStroke([], { p: noise })).toBeNull()
  })
})

describe('eraser and read-only drawing', () => {
  it('touches strokes within 14 units of a segment or a point', () => {
    expect(touches({ p: [0, 0, 100, 0] }, 50, 14)).toBe(true)
    expect(touches({ p: [0, 0, 100, 0] }, 50, 15)).toBe(false)
    expect(touches({ p: [10, 10] }, 20, 19)).toBe(true)
    expect(touches({ p: [10, 10] }, 20, 21)).toBe(false)
    expect(touches({ p: [0, 0, 100, 0] }, 120, 0)).toBe(false)
  })
  it('writes an SVG with a cleaned title and a dot for a single point', () => {
    const svg = drawingSvg(drawing([{ p: [1, 2] }, { c: 1, p: [0, 0, 5, 5] }]), 'A <b>&"x"')
    expect(svg).toContain('class="zv-sketch"')
    expect(svg).toContain('viewBox="0 0 1000 700"')
    expect(svg).toContain('aria-label="A bx"')
    expect(svg).toContain('points="1,2 1,2"')
    expect(svg).toContain('stroke="#2f80ed" points="0,0 5,5"')
    expect(drawingSvg(drawing([{ p: [1, 2] }]))).toContain('aria-hidden="true"')
    expect(drawingSvg(null)).toBe('')
  })
})
