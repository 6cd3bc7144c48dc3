// The waiting time before the next connection attempt.
export const STEPS = [500, 1000, 2000, 5000]
export const HOST_AWAY_MS = 60_000
const LONG_AWAY_MS = 600_000

export interface BackoffInput {
  attempt: number
  lastErrorCode: string | null
  hostAway: boolean
  awayForMs: number
  random: number // in [0, 1)
}

/** Milliseconds until the next attempt, with ±20 % jitter. */
export function backoffDelay(i: BackoffInput): number {
  let base: number
  if (i.lastErrorCode === 'full' || i.lastErrorCode === 'room_full') base = 15_000
  else if (i.hostAway) base = i.awayForMs > LONG_AWAY_MS ? 60_000 : 15_000
  else base = STEPS[Math.min(i.attempt, STEPS.length - 1)]
  return base * (0.8 + 0.4 * i.random)
}

/** The remote page's wait before the next attempt, without jitter. */
export function remoteDelay(attempt: number, away: boolean): number {
  return away ? 15_000 : STEPS[Math.min(attempt, STEPS.length - 1)]
}
