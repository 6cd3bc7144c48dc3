// Scales and line pieces of the evaluation charts. Missing values stay missing: a line is broken
// there instead of dropping to zero, and nothing here divides by an empty or zero total.

import { decimalText } from '../render/numbers'

export type Value = number | null | undefined

export const isValue = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** A round upper end of an axis for the largest value (at least 1, so an all-zero chart stays flat). */
export function niceMax(values: Value[], floor = 0): number {
  const largest = Math.max(floor, ...values.filter(isValue))
  if (!(largest > 0)) return 1
  const step = 10 ** Math.floor(Math.log10(largest))
  for (const f of [1, 2, 2.5, 5, 10]) if (f * step >= largest) return f * step
  return 10 * step
}

/** Runs of consecutive indices that carry a value; a run of one is a single point. */
export function segments(values: Value[]): number[][] {
  const out: number[][] = []
  let run: number[] = []
  values.forEach((v, i) => {
    if (isValue(v)) run.push(i)
    else if (run.length) {
      out.push(run)
      run = []
    }
  })
  if (run.length) out.push(run)
  return out
}

/** Horizontal position of the i-th of n points within [left, right]; one point sits in the middle. */
export function xAt(i: number, n: number, left: number, right: number): number {
  return n <= 1 ? (left + right) / 2 : left + ((right - left) * i) / (n - 1)
}

/** Vertical position of v on an axis from lo (bottom) to hi (top). */
export function yAt(v: number, lo: number, hi: number, top: number, bottom: number): number {
  const span = hi - lo
  const f = span > 0 ? (Math.min(hi, Math.max(lo, v)) - lo) / span : 0
  return bottom - f * (bottom - top)
}

/** A number as the page shows it: no more than the given decimals, in the page's language. */
export function shortNumber(v: Value, locale: string, decimals = 1): string {
  if (!isValue(v)) return '–'
  return decimalText(v, locale, decimals)
}

/** A value with its unit; a percentage in the language's own form ("67,6 %", "67.6%"). */
export function valueWithUnit(v: Value, locale: string, unit = ''): string {
  if (unit.trim() === '%' && isValue(v)) return new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: 1 }).format(v / 100)
  return `${shortNumber(v, locale)}${unit}`
}

/** Slant of axis names that would run into each other, in degrees. */
export const SLANT_DEG = 40

/**
 * The leftmost x that names written slanted up to their anchor reach: a name ends at its anchor
 * and runs down to the left, its glyphs' height adding a little more on that side.
 */
export function slantedLeft(anchors: number[], names: string[], charWidth: number, fontSize: number): number {
  const a = (SLANT_DEG * Math.PI) / 180
  let left = Infinity
  anchors.forEach((x, i) => {
    left = Math.min(left, x - (names[i] ?? '').length * charWidth * Math.cos(a) - fontSize * Math.sin(a))
  })
  return left
}

/** Every how many axis labels one is shown, so that labels `widest` units wide stand apart in `span`. */
export function labelStep(n: number, widest: number, span: number, gap = 8): number {
  if (n <= 1 || !(widest > 0)) return 1
  const fits = Math.max(1, Math.floor((span + gap) / (widest + gap)))
  return Math.max(1, Math.ceil(n / fits))
}

/** A centred label's position, moved inward where it would reach past [lo, hi]. */
export function labelX(x: number, width: number, lo: number, hi: number): number {
  const half = width / 2
  if (hi - lo <= width) return (lo + hi) / 2
  return Math.min(hi - half, Math.max(lo + half, x))
}
