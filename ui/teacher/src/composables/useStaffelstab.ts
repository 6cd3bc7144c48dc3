// Handing a topic tree or a root playlist tree to a colleague and taking a colleague's package over.
// The dialogs live once in the cockpit layout (StaffelstabDialogs); pages open them through here.
import { reactive } from 'vue'
import { invoke } from '../bridge'
import { commandBound } from './useCommands'

export type StabArt = 'topic' | 'playlist'

export interface VerlaufZeile {
  zeit: string
  ereignis: string
  partner: string
  lauf: number
}

export interface StabEintrag {
  wurzel_uid: string
  art: StabArt
  lokal_id: number | null
  name: string
  inhaber: 'ich' | 'andere'
  partner: string
  seit: string
  lauf: number
  sichtbar: boolean
  verlauf_kurz: VerlaufZeile[]
}

export interface WertungsKonflikt {
  uid: string
  titel: string
  sessions: number
}

export interface LokalKonflikt {
  uid: string
  art: 'topic' | 'scenario' | 'question' | 'node'
  titel: string
  lage: 'geaendert' | 'neu'
}

export interface Vorschau {
  wurzel_uid: string
  art: StabArt
  lokal_id: number
  name: string
  von_name: string
  gesendet: string
  lauf: number
  stab: boolean
  veraltet: boolean
  neu: number
  geaendert: number
  gleich: number
  entfernt: number
  verschoben: number
  wertung: WertungsKonflikt[]
  lokal: LokalKonflikt[]
  vorgabe_behalten: boolean
}

export type WertungsWahl = 'kopie' | 'uebernehmen' | 'auslassen'
export type LokalWahl = 'behalten' | 'eingehend'

export interface Entscheidungen {
  wertung: Record<string, WertungsWahl>
  lokal: Record<string, LokalWahl>
}

/** What the teacher decides when nothing is chosen: a copy on grading conflicts, the preview's default on changes, keep on new local objects. */
export function defaultDecisions(v: Vorschau): Entscheidungen {
  const wertung: Record<string, WertungsWahl> = {}
  for (const w of v.wertung) wertung[w.uid] = 'kopie'
  const lokal: Record<string, LokalWahl> = {}
  for (const l of v.lokal) lokal[l.uid] = l.lage === 'neu' || v.vorgabe_behalten ? 'behalten' : 'eingehend'
  return { wertung, lokal }
}

/** The shared root an entry of the list names, if it is this topic or root playlist itself. */
export function entryFor(list: StabEintrag[], art: StabArt, id: number): StabEintrag | null {
  return list.find((e) => e.art === art && e.lokal_id === id) ?? null
}

export interface HandOverTarget {
  art: StabArt
  id: number
  name: string
}

export interface TakeOverRequest {
  path: string
  vorschau: Vorschau
  /** The file came from the exchange folder and is filed as done after the take-over. */
  fromExchange: boolean
  done: (taken: boolean) => void
}

const state = reactive({
  handOver: null as HandOverTarget | null,
  takeOver: null as TakeOverRequest | null,
  sharedOpen: false,
  /** Raised after every change of a sharing, so that open views read again. */
  changes: 0,
})

/** Examines a file; null when it is no handover package for this installation. */
export async function examine(path: string): Promise<Vorschau | null> {
  if (!commandBound('staffelstab_pruefen')) return null
  return (await invoke<Vorschau | null>('staffelstab_pruefen', { path })) ?? null
}

/** Shows the take-over preview of an examined package; resolves once the teacher took it over or closed the preview. */
export function takeOver(path: string, vorschau: Vorschau, fromExchange = false): Promise<boolean> {
  return new Promise((resolve) => {
    state.takeOver?.done(false)
    state.takeOver = { path, vorschau, fromExchange, done: resolve }
  })
}

export function useStaffelstab() {
  return {
    state,
    examine,
    takeOver,
    handOver: (target: HandOverTarget) => {
      state.handOver = target
    },
    openShared: () => {
      state.sharedOpen = true
    },
    changed: () => {
      state.changes++
    },
    usable: () => commandBound('staffelstab_weitergeben'),
  }
}
