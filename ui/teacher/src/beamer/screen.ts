// What the projector shows and how it fits the wall: pure rules shared by the beamer page,
// its mirrors and the overlay, kept free of Vue so that they can be checked on their own.
import { str } from './values'

/** The screens of the beamer, in the order of precedence. */
export type ScreenKind =
  | 'picked'
  | 'qa'
  | 'podium'
  | 'ended'
  | 'pause'
  | 'curated'
  | 'clusters'
  | 'scenario'
  | 'compare'
  | 'people'
  | 'stations'
  | 'unit'
  | 'open'
  | 'discussion'
  | 'revealed'
  | 'lobby'

/** What the screen choice looks at; each flag says whether that content is there to show. */
export interface ScreenInputs {
  picked?: boolean
  qaShown?: boolean
  podium?: boolean
  ended?: boolean
  paused?: boolean
  curated?: boolean
  clusters?: boolean
  scenario?: boolean
  compare?: boolean
  people?: boolean
  stations?: boolean
  unit?: boolean
  open?: boolean
  discussion?: boolean
  /** A revealed question or a look-back question. */
  revealed?: boolean
  /** A look-back question is set: it wins over every content screen below the pause. */
  review?: boolean
}

const ORDER: [ScreenKind, keyof ScreenInputs][] = [
  ['picked', 'picked'],
  ['qa', 'qaShown'],
  ['podium', 'podium'],
  ['ended', 'ended'],
  ['pause', 'paused'],
  ['curated', 'curated'],
  ['clusters', 'clusters'],
  ['scenario', 'scenario'],
  ['compare', 'compare'],
  ['people', 'people'],
  ['stations', 'stations'],
  ['unit', 'unit'],
  ['open', 'open'],
  ['discussion', 'discussion'],
  ['revealed', 'revealed'],
]
// Screens a look-back passes over on its way to the result.
const SKIPPED_BY_REVIEW = new Set<ScreenKind>(['curated', 'clusters', 'scenario', 'compare', 'people', 'stations', 'unit', 'open', 'discussion'])

export function chooseScreen(s: ScreenInputs): ScreenKind {
  for (const [kind, flag] of ORDER) {
    if (s.review && SKIPPED_BY_REVIEW.has(kind)) continue
    if (kind === 'revealed' && s.review) return 'revealed'
    if (s[flag]) return kind
  }
  return 'lobby'
}

/** Screens on which the join QR sits small in a corner. */
export const CONTENT_SCREENS: ReadonlySet<ScreenKind> = new Set(['people', 'stations', 'unit', 'open', 'revealed'])

// --- Wi-Fi QR ---------------------------------------------------------------------------------

function wifiValue(v: string): string {
  const escaped = v.replace(/[\\;,:"]/g, (c) => '\\' + c)
  return /^[0-9A-Fa-f]+$/.test(v) ? `"${escaped}"` : escaped
}

/** The text of a Wi-Fi QR code that phones read as "join this network". */
export function wifiQrContent(ssid: string, password?: string | null): string {
  if (password) return `WIFI:T:WPA;S:${wifiValue(ssid)};P:${wifiValue(password)};;`
  return `WIFI:T:nopass;S:${wifiValue(ssid)};;`
}

// --- access path ------------------------------------------------------------------------------

export type AccessMode = 'hotspot' | 'wifi' | 'router' | 'relay' | 'saal'

export interface AccessPath {
  mode: AccessMode
  ssid: string
  pass: string
}

export interface AccessInputs {
  /** A session runs (session_current answered one). */
  running: boolean
  relay?: boolean
  saalQr?: string | null
  /** conn.session: what the running session was started with. */
  sessionConn?: { mode?: string; ssid?: string; pass?: string } | null
  /** conn.mode and the stored credentials per mode (conn.wlan.*). */
  prefMode?: string
  wlan?: Partial<Record<'hotspot' | 'router' | 'wifi', { ssid?: string; pass?: string } | null>>
}

const MODES: AccessMode[] = ['hotspot', 'wifi', 'router', 'relay']
const asMode = (m: unknown): AccessMode => (MODES.includes(m as AccessMode) ? (m as AccessMode) : 'relay')

/** How devices reach the session, as the room should be told. */
export function accessPath(a: AccessInputs): AccessPath {
  if (a.running && a.relay) return { mode: a.saalQr ? 'saal' : 'relay', ssid: '', pass: '' }
  if (a.running && a.sessionConn) {
    return { mode: asMode(a.sessionConn.mode), ssid: str(a.sessionConn.ssid), pass: str(a.sessionConn.pass) }
  }
  const mode = asMode(a.prefMode)
  const stored = mode === 'hotspot' || mode === 'router' || mode === 'wifi' ? a.wlan?.[mode] : null
  return { mode, ssid: str(stored?.ssid), pass: str(stored?.pass) }
}

/** The Wi-Fi name shown beside the join QR: the computer's network for "wifi" and "saal". */
export function shownWifiName(mode: AccessMode, current: { status?: string; ssid?: string } | null | undefined): string {
  if (mode !== 'wifi' && mode !== 'saal') return ''
  return current?.status === 'ok' ? str(current.ssid) : ''
}

/** The Wi-Fi QR text, or null when none is to be shown. */
export function wifiQrFor(path: AccessPath, currentSsid: string): string | null {
  if (path.mode !== 'hotspot' && path.mode !== 'router' && path.mode !== 'wifi') return null
  if (!path.ssid.trim()) return null
  if (path.mode === 'wifi' && path.ssid !== currentSsid) return null
  return wifiQrContent(path.ssid, path.pass)
}

// --- fit, zoom, focus, parts ------------------------------------------------------------------

const round3 = (x: number) => Math.round(x * 1000) / 1000

/** Stage scale that fits the content to the window height, between 0.7 and 1. */
export function fitFactor(windowHeight: number, contentHeight: number): number {
  if (!(contentHeight > 0) || !(windowHeight > 0)) return 1
  return round3(Math.min(1, Math.max(0.7, windowHeight / contentHeight)))
}

/** A zoom factor on the grid of 0.05 between 1 and 20. */
export function normalizeZoom(z: number): number {
  if (!Number.isFinite(z)) return 1
  return Math.min(20, Math.max(1, Math.round(z * 20) / 20))
}

export function zoomIn(z: number): number {
  return normalizeZoom(z + (z < 2 ? 0.25 : z < 4 ? 0.5 : 1))
}

export function zoomOut(z: number): number {
  return normalizeZoom(z - (z <= 2 ? 0.25 : z <= 4 ? 0.5 : 1))
}

/** The largest scale, at most 4, at which an element fits into 92 % × 88 % of the window. */
export function focusFactor(elW: number, elH: number, winW: number, winH: number): number {
  if (!(elW > 0) || !(elH > 0)) return 1
  return Math.min(4, (winW * 0.92) / elW, (winH * 0.88) / elH)
}

export const PART_SHARE = 0.85

export interface Parts {
  part: number
  parts: number
}

/** The page parts of content taller than the screen, and the one being shown. */
export function scrollParts(scrollTop: number, scrollHeight: number, clientHeight: number): Parts {
  const partHeight = clientHeight * PART_SHARE
  const overflow = scrollHeight - clientHeight
  if (overflow <= 2 || !(partHeight > 0)) return { part: 1, parts: 1 }
  const parts = Math.ceil(overflow / partHeight) + 1
  const atBottom = scrollTop >= overflow - 2
  if (atBottom) return { part: parts, parts }
  return { part: Math.min(parts - 1, Math.round(scrollTop / partHeight) + 1), parts }
}

// --- countdown --------------------------------------------------------------------------------

export interface Countdown {
  seconds: number
  /** Share of the circle still filled, 0..1. */
  fill: number
  warn: boolean
}

/**
 * The countdown to a deadline in backend time. offsetMs is the backend clock minus the local one;
 * firstRemainingMs the remaining time when this deadline was first seen.
 */
export function countdown(deadlineMs: number, localNowMs: number, offsetMs: number, firstRemainingMs: number): Countdown {
  const remaining = Math.max(0, deadlineMs - (localNowMs + offsetMs))
  const seconds = Math.ceil(remaining / 1000)
  const fill = Math.min(1, remaining / Math.max(1000, firstRemainingMs))
  return { seconds, fill, warn: seconds <= 10 }
}

// --- scale range ------------------------------------------------------------------------------

/** The steps of a scale: a missing or invalid range is 1 to 5, as the backend counts it. */
export function scaleRange(options: { min?: unknown; max?: unknown } | null | undefined): [number, number] {
  const bound = (v: unknown, d: number) => (typeof v === 'number' && Number.isInteger(v) && Math.abs(v) <= 1000 ? v : d)
  const min = bound(options?.min, 1)
  const max = bound(options?.max, 5)
  return min < max ? [min, max] : [1, 5]
}
