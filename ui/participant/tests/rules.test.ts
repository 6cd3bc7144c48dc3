import { describe, expect, it } from 'vitest'
import { backoffDelay } from '../src/backoff'
import { decideError, errorText } from '../src/errors'
import { lookup } from '../src/texts'

describe('back-off', () => {
  const base = { attempt: 0, lastErrorCode: null, hostAway: false, awayForMs: 0, random: 0.5 }
  it.each([
    [0, 500],
    [1, 1000],
    [2, 2000],
    [3, 5000],
    [9, 5000],
  ])('attempt %i waits %i ms at the middle of the jitter', (attempt, ms) => {
    expect(backoffDelay({ ...base, attempt })).toBe(ms)
  })
  it('spreads each step by ±20 %', () => {
    expect(backoffDelay({ ...base, random: 0 })).toBe(400)
    expect(backoffDelay({ ...base, random: 0.999999 })).toBeCloseTo(600, 2)
  })
  it('waits 15 s for a full room and while the host is away, 60 s after ten minutes away', () => {
    expect(backoffDelay({ ...base, lastErrorCode: 'room_full' })).toBe(15_000)
    expect(backoffDelay({ ...base, lastErrorCode: 'full', attempt: 3 })).toBe(15_000)
    expect(backoffDelay({ ...base, hostAway: true, awayForMs: 70_000 })).toBe(15_000)
    expect(backoffDelay({ ...base, hostAway: true, awayForMs: 600_001 })).toBe(60_000)
  })
})

describe('error rule', () => {
  it('ignores non-fatal codes once joined', () => {
    expect(decideError('takeover_wait', true, null, 0).ignore).toBe(true)
    expect(decideError('takeover_wait', false, null, 0)).toMatchObject({ ignore: false, fatal: false })
  })
  it.each(['client_id_reserved', 'session_full', 'join_closed', 'removed', 'code_unknown', 'wrong_code', 'bad_hello', 'room_taken'])(
    '%s is fatal and ends the join without clearing the join data',
    (code) => {
      expect(decideError(code, true, null, 0)).toMatchObject({ fatal: true, unjoin: true, clearJoinData: false })
    },
  )
  it.each(['name_taken', 'name_required', 'verify_failed', 'verify_locked', 'not_on_list'])('%s also forgets the join data', (code) => {
    expect(decideError(code, false, null, 0)).toMatchObject({ fatal: true, unjoin: true, clearJoinData: true })
  })
  it('reloads once for "version" and only stops within 300 s of the last reload', () => {
    expect(decideError('version', true, null, 1_000_000)).toMatchObject({ fatal: true, reload: true, unjoin: false })
    expect(decideError('version', true, 1_000_000, 1_299_999).reload).toBe(false)
    expect(decideError('version', true, 1_000_000, 1_300_000).reload).toBe(true)
  })
  it('maps codes to join-form texts, the first number of "verify_locked" as seconds', () => {
    const t = (k: string, ...a: unknown[]) => lookup('en', k, ...a)
    expect(errorText(t, { code: 'verify_locked', message: 'gesperrt für 42 s' })).toBe('Too many failed attempts. Please try again in 42 seconds.')
    expect(errorText(t, { code: 'verify_locked', message: '' })).toContain('60 seconds')
    expect(errorText(t, { code: 'room_full', message: '' })).toBe(lookup('en', 'roomFull'))
    expect(errorText(t, { code: 'removed', message: '' })).toBe(lookup('en', 'joinRemoved'))
    expect(errorText(t, { code: 'not_on_list', message: '' })).toBe(lookup('en', 'listOnly'))
    expect(errorText(t, { code: 'strange', message: 'Vom Host' })).toBe('Vom Host')
  })
})
