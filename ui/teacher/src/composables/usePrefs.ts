// One shared reactive value per preference and window, written through to local storage at once.
import { effectScope, ref, watch, type Ref } from 'vue'
import { decode, defaultOf, encode, entry, prefKeys } from '../prefs/registry'

interface Slot {
  value: Ref<any>
  /** Set while a value is loaded from storage, so that loading never writes back. */
  loading: boolean
}

const slots = new Map<string, Slot>()

function storage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

export function readStored(key: string): unknown {
  entry(key)
  let text: string | null = null
  try {
    text = storage()?.getItem(key) ?? null
  } catch {
    text = null
  }
  return decode(key, text)
}

export function writeStored(key: string, value: unknown): void {
  const text = encode(key, value)
  try {
    const s = storage()
    if (!s) return
    if (text === null) s.removeItem(key)
    else s.setItem(key, text)
  } catch {
    // A full or blocked storage only loses the preference.
  }
}

function slot(key: string): Slot {
  const s = slots.get(key)
  if (s) return s
  entry(key)
  const made: Slot = { value: ref(readStored(key)), loading: false }
  // The slot outlives the component that first asked for it: its writer must not stop with that
  // component's scope.
  effectScope(true).run(() =>
    watch(
      made.value,
      (v) => {
        if (!made.loading) writeStored(key, v)
      },
      { deep: true, flush: 'sync' },
    ),
  )
  slots.set(key, made)
  return made
}

/** The shared reactive value of a preference. */
export function pref<T = any>(key: string): Ref<T> {
  return slot(key).value as Ref<T>
}

/** Loads a key from storage again (after a change in another window) without writing it back. */
export function reloadPref(key: string): void {
  const s = slot(key)
  s.loading = true
  try {
    s.value.value = readStored(key)
  } finally {
    s.loading = false
  }
}

/** Whether a value of the key is in storage (not just its default). */
export function isStored(key: string): boolean {
  entry(key)
  try {
    return (storage()?.getItem(key) ?? null) !== null
  } catch {
    return false
  }
}

/** Keys whose default is derived from other preferences take it again while they hold no value of their own. */
export function refreshDefaults(keys: string[]): void {
  for (const key of keys) if (!isStored(key)) reloadPref(key)
}

/** Sets every key the filter does not keep to its default and removes it from storage. */
export function resetPrefs(keep: (key: string) => boolean = () => false): void {
  for (const key of prefKeys()) {
    if (keep(key)) continue
    const s = slot(key)
    s.loading = true
    try {
      s.value.value = defaultOf(key)
    } finally {
      s.loading = false
    }
    writeStored(key, null)
  }
}

/** Follows changes that other windows make to the given keys; returns the function that stops it. */
export function followPrefs(keys: string[], onChange?: (key: string) => void): () => void {
  const wanted = new Set(keys)
  keys.forEach(entry)
  const handler = (e: StorageEvent) => {
    if (e.key === null) {
      keys.forEach((k) => reloadPref(k))
      keys.forEach((k) => onChange?.(k))
    } else if (wanted.has(e.key)) {
      reloadPref(e.key)
      onChange?.(e.key)
    }
  }
  window.addEventListener('storage', handler)
  return () => window.removeEventListener('storage', handler)
}

/** For tests: forget every shared value. */
export function forgetPrefs(): void {
  slots.clear()
}

export function usePrefs() {
  return { pref, reload: reloadPref, reset: resetPrefs, follow: followPrefs, read: readStored }
}

// Outside the registry: "session.ohneAufloesung.<id>" holds "1" while that session runs as a survey without reveal.
const surveyKey = (sessionId: number | string) => `session.ohneAufloesung.${sessionId}`

export function surveyWithoutReveal(sessionId: number | string): boolean {
  try {
    return localStorage.getItem(surveyKey(sessionId)) === '1'
  } catch {
    return false
  }
}

export function setSurveyWithoutReveal(sessionId: number | string, on: boolean): void {
  try {
    if (on) localStorage.setItem(surveyKey(sessionId), '1')
    else localStorage.removeItem(surveyKey(sessionId))
  } catch {
    // storage blocked: the session just shows its reveal actions
  }
}
