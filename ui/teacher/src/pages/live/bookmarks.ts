// Bookmarks of a running session, kept in local storage under "live.merk." and the session code
// (a JSON list of entry keys), and removed again with the session's other per-session keys.
import { setSurveyWithoutReveal } from '../../composables/usePrefs'
import type { Entry } from './entries'

export const marksKey = (code: string) => `live.merk.${code}`

export function loadMarks(code: string, storage: Storage | null = safeStorage()): string[] {
  if (!code || !storage) return []
  try {
    const list = JSON.parse(storage.getItem(marksKey(code)) ?? '[]')
    return Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : []
  } catch {
    return []
  }
}

export function saveMarks(code: string, marks: string[], storage: Storage | null = safeStorage()): void {
  if (!code || !storage) return
  try {
    if (marks.length) storage.setItem(marksKey(code), JSON.stringify(marks))
    else storage.removeItem(marksKey(code))
  } catch {
    // a blocked storage only forgets the bookmarks
  }
}

/** Bookmarks that name an entry of the plan, each once, in their order. */
export function validMarks(marks: string[], entries: Entry[]): string[] {
  const keys = new Set(entries.map((e) => e.key))
  return marks.filter((k, i) => keys.has(k) && marks.indexOf(k) === i)
}

/** Adds or removes a bookmark. */
export const toggleMark = (marks: string[], key: string): string[] => (marks.includes(key) ? marks.filter((k) => k !== key) : [...marks, key])

/** The start dialog's ticked playlist items as entry keys of the session, in the order given. */
export function marksFromItems(itemIds: number[], entries: Entry[]): string[] {
  const out: string[] = []
  for (const id of itemIds) {
    const e = entries.find((x) => x.items.some((i) => i.playlist_item_id === id))
    if (e && !out.includes(e.key)) out.push(e.key)
  }
  return out
}

/** Once every bookmark is played the list is done. */
export const marksDone = (marks: string[], entries: Entry[]) => marks.length > 0 && marks.every((k) => entries.find((e) => e.key === k)?.status !== 'queued')

/** Removes what the browser kept for an ended session, so that a later session with the same code starts clean. */
export function forgetSession(code: string | null | undefined, sessionId: number | null | undefined, storage: Storage | null = safeStorage()): void {
  if (code) saveMarks(code, [], storage)
  if (sessionId !== null && sessionId !== undefined) setSurveyWithoutReveal(sessionId, false)
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}
