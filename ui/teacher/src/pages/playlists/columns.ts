// The playlist list's columns: which there are, their defaults, and what a playlist shows in each.
import { formatDate } from '../../render/dates'
import { nameIn } from '../pool/types'

export const ALL_COLUMNS = ['name', 'semester', 'course', 'topic', 'created', 'updated', 'items', 'used', 'time', 'plan'] as const
export const DEFAULT_HIDDEN = ['topic', 'created', 'updated', 'used', 'time', 'plan']
export const DEFAULT_WIDTH: Record<string, number> = { name: 180, semester: 80, course: 110, topic: 110, created: 90, updated: 90, items: 60, used: 60, time: 80, plan: 80 }

/**
 * Each visible column's share of the list's width, in percent of the columns' widths together, so
 * that the table always fits its panel and a wider column keeps its larger share.
 */
export function columnShares(columns: readonly string[], widthOf: (c: string) => number): Record<string, number> {
  const widths = columns.map((c) => Math.max(1, widthOf(c)))
  const total = widths.reduce((a, b) => a + b, 0)
  return Object.fromEntries(columns.map((c, i) => [c, (widths[i] / total) * 100]))
}

/**
 * Shares of a table `total` px wide in which every column keeps at least its header's width
 * (`minOf`): the columns after the first take their share of the chosen widths or their header's
 * width, whichever is more, and the first (the name, shortened with an ellipsis) the rest, never
 * less than its own header. Without a known width the plain shares.
 */
export function fittedShares(columns: readonly string[], widthOf: (c: string) => number, minOf: (c: string) => number, total: number): Record<string, number> {
  const plain = columnShares(columns, widthOf)
  if (!(total > 0) || columns.length < 2) return plain
  const px: Record<string, number> = {}
  for (const c of columns.slice(1)) px[c] = Math.max((plain[c] / 100) * total, minOf(c))
  const rest = total - Object.values(px).reduce((a, b) => a + b, 0)
  px[columns[0]] = Math.max(rest, minOf(columns[0]))
  const sum = Object.values(px).reduce((a, b) => a + b, 0)
  return Object.fromEntries(columns.map((c) => [c, (px[c] / sum) * 100]))
}

const minutes = (s: number | null | undefined) => (typeof s === 'number' && s > 0 ? `${Math.round(s / 60)} min` : '')

export function rootCell(r: any, c: string, contentLang: string, locale: string): string {
  switch (c) {
    case 'name':
      return nameIn(r.name, r.i18n_json, contentLang)
    case 'semester':
      return r.semester ?? ''
    case 'course':
      return r.course_name ? nameIn(r.course_name, r.course_i18n_json, contentLang) : ''
    case 'topic':
      return r.topic_name ? nameIn(r.topic_name, r.topic_i18n_json, contentLang) : ''
    case 'created':
      return formatDate(r.created_at, locale)
    case 'updated':
      return formatDate(r.updated_at, locale)
    case 'items':
      return String(r.total ?? 0)
    case 'used':
      return String(r.used ?? 0)
    case 'time':
      return minutes(r.time_s)
    case 'plan':
      return minutes(r.plan_s)
  }
  return ''
}
