// Times and counts of the cockpit's header: planned time of an entry, the lesson clock, the
// remaining places of a session with a device limit.
import type { Entry } from './entries'

/** Second round of a peer-instruction question: half the budget to the nearest 15 s, at least 30 s. */
export function secondRoundSeconds(budget: number): number {
  return Math.max(30, Math.round(budget / 2 / 15) * 15)
}

/** Planned seconds of an entry from the budgets of its playlist items; null without any budget. */
export function plannedSeconds(e: Entry | null, budgetOf: (playlistItemId: number | null) => number | null | undefined): number | null {
  if (!e) return null
  let sum = 0
  let any = false
  for (const it of e.items) {
    const b = budgetOf(it.playlist_item_id)
    if (typeof b !== 'number' || !(b > 0)) continue
    any = true
    sum += it.round === 2 ? secondRoundSeconds(b) : b
  }
  return any ? sum : null
}

/** Minutes and seconds ("m:ss"); from one hour on hours and minutes followed by " h". */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  if (s >= 3600) return `${Math.floor(s / 3600)}:${String(Math.floor((s % 3600) / 60)).padStart(2, '0')} h`
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

/** The lesson clock: recorded seconds plus the time it ran since they were read, frozen while paused. */
export function lessonClock(recordedS: number, now: () => number = Date.now) {
  let base = recordedS
  let since: number | null = now()
  return {
    seconds: () => base + (since === null ? 0 : (now() - since) / 1000),
    pause(paused: boolean) {
      if (paused && since !== null) {
        base += (now() - since) / 1000
        since = null
      } else if (!paused && since === null) since = now()
    },
  }
}

export interface Capacity {
  left: number
  full: boolean
  turnedAway: number
}

/** Places left under the device limit; none when the session has no limit. */
export function capacity(maxDevices: unknown, connected: unknown, rejected: unknown): Capacity | null {
  const max = Number(maxDevices)
  if (!Number.isFinite(max) || max <= 0) return null
  const left = Math.max(0, max - Math.max(0, Number(connected) || 0))
  return { left, full: left === 0, turnedAway: Math.max(0, Number(rejected) || 0) }
}

/** Why new devices were turned away: the room was full, or their address had made too many new ones. */
export interface Refusal {
  why: 'full' | 'address'
  count: number
}

/** The cockpit's refusals of new devices by reason, each that happened at all. */
export function refusals(fullRoom: unknown, byAddress: unknown): Refusal[] {
  const counted: Refusal[] = [
    { why: 'full', count: Math.max(0, Number(fullRoom) || 0) },
    { why: 'address', count: Math.max(0, Number(byAddress) || 0) },
  ]
  return counted.filter((r) => r.count > 0)
}

/** A countdown frozen during a pause shows the snapshot's parked remaining time. */
export function remainingSeconds(deadlineMs: number | null | undefined, serverNowMs: number, pausedRemainingMs: number | null | undefined): number | null {
  if (typeof pausedRemainingMs === 'number') return Math.ceil(pausedRemainingMs / 1000)
  if (typeof deadlineMs !== 'number') return null
  return Math.max(0, Math.ceil((deadlineMs - serverNowMs) / 1000))
}
