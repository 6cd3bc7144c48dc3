// The connection assistant's rules, free of the page.
import type { ConnMode, Wlan } from '../../composables/useConnectionMode'

export interface Adapter {
  name: string
  ip: string
  kind: string
  auto?: boolean
}
export interface Network {
  ssid: string
  signal?: number
  secure?: boolean
}
export interface OwnHotspot {
  active?: boolean
  ssid?: string
  password?: string
}

/** The relay address as it is checked and stored: trimmed, without trailing slashes. */
export function relayAddress(raw: string | null | undefined): string {
  return String(raw ?? '')
    .trim()
    .replace(/\/+$/, '')
}

/** "name — address (kind)". */
export function adapterLabel(a: Adapter, kindText: string = a.kind): string {
  return `${a.name} — ${a.ip} (${kindText})`
}

/** The adapter the automatic choice would take: the one marked so, else the first. */
export function automaticAdapter(list: Adapter[]): Adapter | null {
  return list.find((a) => a.auto) ?? list[0] ?? null
}

/** A stored adapter that is not among the present ones (empty: automatic, never missing). */
export function adapterMissing(stored: string | null | undefined, list: Adapter[]): boolean {
  return !!stored && !list.some((a) => a.name === stored)
}

/** The password for a chosen network: the remembered one, else the own hotspot's when it is that network. */
export function passwordFor(ssid: string, history: Record<string, string> | null | undefined, hotspot: OwnHotspot | null | undefined): string {
  if (history && Object.prototype.hasOwnProperty.call(history, ssid)) return history[ssid]
  if (hotspot?.ssid === ssid && typeof hotspot.password === 'string') return hotspot.password
  return ''
}

/** The hotspot card's data once the own hotspot is known: filled only while the card is empty and the hotspot on. */
export function hotspotFill(current: Wlan | null | undefined, own: OwnHotspot | null | undefined): Wlan | null {
  if (!own?.active || !own.ssid) return null
  if (current?.ssid) return null
  return { ssid: own.ssid, pass: own.password ?? '' }
}

/** Whether the self-test has to start again: the path changed between relay and local, or the adapter changed. */
export function selfTestRestart(before: { mode: ConnMode; adapter: string }, after: { mode: ConnMode; adapter: string }): boolean {
  return (before.mode === 'relay') !== (after.mode === 'relay') || before.adapter !== after.adapter
}

export const LOCAL_PATHS: ConnMode[] = ['hotspot', 'wifi', 'router']
