// The playlist list's columns: which there are, their defaults, and what a playlist shows in each.
import { formatDate } from '../../render/dates'
import { nameIn } from '../pool/types'

export const ALL_COLUMNS = ['name', 'semester', 'course', 'topic', 'created', 'updated', 'items', 'used', 'time', 'plan'] as const
export const DEFAULT_HIDDEN = ['topic', 'created', 'updated', 'used', 'time', 'plan']
export const DEFAULT_WIDTH: Record<string, number> = {
  name: 180,
  semester: 80,
  course: 110,
  topic: 110,
  created: 90,
  updated: 90,
  items: 60,
  used: 60,
  time: 80,
  plan: 80,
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
