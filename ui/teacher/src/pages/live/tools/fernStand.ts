// What the phone remote shows: built from the snapshot, the selected entry and the main action.
import type { InjectionKey, Ref } from 'vue'
import { expectedAnswers } from '../../../composables/useLiveSession'

export interface MainActionInfo {
  label: string
  disabled: boolean
}

export interface FernStand {
  session: boolean
  titel?: string
  position?: string
  haupt?: string
  hauptAus?: boolean
  vor?: boolean
  zurueck?: boolean
  aufloesen?: boolean
  offen?: string
  antworten?: number | null
  teilnehmende?: number | null
}

// The main button may carry the key hint for the space bar; the phone has no space bar.
const SPACE_SUFFIX = /\s*(?:[([]\s*(?:leertaste|space|␣)\s*[)\]]|[·–-]\s*(?:leertaste|space)|␣)\s*$/i

export const withoutSpaceSuffix = (label: string): string => label.replace(SPACE_SUFFIX, '')

const titleOf = (e: any): string => String(e?.title ?? '')

export function fernStand(
  snap: Record<string, any>,
  selectedSqId: number | null,
  main: MainActionInfo | null,
  position: (n: number, m: number) => string,
): FernStand {
  const running = !!snap && typeof snap.phase === 'string' && snap.phase !== 'ended' && !!snap.join_code
  if (!running) return { session: false }
  const entries: any[] = Array.isArray(snap.playlist) ? snap.playlist : []
  const idx = entries.findIndex((e) => e.sq_id === selectedSqId)
  const open = entries.find((e) => e.status === 'open')
  const closed = entries.some((e) => e.status === 'closed')
  return {
    session: true,
    titel: idx >= 0 ? titleOf(entries[idx]) : '',
    position: idx >= 0 ? position(idx + 1, entries.length) : '',
    haupt: withoutSpaceSuffix(main?.label ?? ''),
    hauptAus: main ? main.disabled : false,
    vor: idx >= 0 ? idx < entries.length - 1 : entries.length > 0,
    zurueck: idx > 0,
    aufloesen: closed,
    offen: open ? titleOf(open) : '',
    antworten: open ? Number(open.answers ?? 0) : null,
    teilnehmende: open ? expectedAnswers(snap, open.sq_id) : null,
  }
}

/** The phone counts as connected while it is signed in and was seen within the last 5 seconds. */
export const FERN_FRESH_MS = 5000
export function phoneConnected(status: { angemeldet?: boolean; zuletzt_ms?: number } | null | undefined, now: number): boolean {
  return !!status?.angemeldet && now - Number(status.zuletzt_ms ?? 0) < FERN_FRESH_MS
}

/** The live page provides its main action under this key, so that the phone shows its label. */
export const MAIN_ACTION: InjectionKey<Ref<MainActionInfo | null>> = Symbol('liveMainAction')
