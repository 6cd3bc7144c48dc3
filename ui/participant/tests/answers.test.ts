import { describe, expect, it } from 'vitest'
import { AnswerBook, estimatedFrame, MAX_FRAME } from '../src/answers'

function book() {
  const saved = { pending: 0, mine: 0, order: 0 }
  const b = new AnswerBook(
    {},
    {},
    {},
    {
      savePending: () => saved.pending++,
      saveMine: () => saved.mine++,
      nextOrder: () => ++saved.order,
    },
  )
  return { b, saved }
}

describe('answer bookkeeping', () => {
  it('keeps an answer pending until its acknowledgement and then counts it answered', () => {
    const { b, saved } = book()
    const e = b.submit(4, { choice: 1 }, 's1')
    b.sent(e.submit_id)
    expect(b.isPending(4)).toBe(true)
    expect(b.ack('s1')).toEqual([4])
    expect(b.isPending(4)).toBe(false)
    expect(b.answered['4']).toBe(true)
    expect(b.mine['4']).toEqual({ choice: 1 })
    expect(b.inFlight).toEqual([])
    expect(saved.pending).toBe(2)
  })
  it('ignores an acknowledgement of an unknown id', () => {
    const { b } = book()
    b.submit(4, { choice: 1 }, 's1')
    expect(b.ack('other')).toEqual([])
    expect(b.isPending(4)).toBe(true)
  })
  it('rejects by submit id, else the oldest in flight, and drops an own answer never accepted', () => {
    const { b } = book()
    b.submit(1, { a: 1 }, 's1')
    b.sent('s1')
    b.submit(2, { a: 2 }, 's2')
    b.sent('s2')
    expect(b.reject({})).toEqual({ sq_id: 1 })
    expect(b.mine['1']).toBeUndefined()
    expect(b.inFlight).toEqual(['s2'])
    b.answered['2'] = true
    b.uploadReasons['2'] = 'big'
    expect(b.reject({ submit_id: 's2' })).toEqual({ sq_id: 2, upload: 'big' })
    expect(b.mine['2']).toEqual({ a: 2 })
    expect(b.uploadReasons['2']).toBeUndefined()
  })
  it('rejects by question when the message names no submit id', () => {
    const { b } = book()
    b.submit(7, { a: 1 }, 's7')
    expect(b.reject({ sq_id: 7 })).toEqual({ sq_id: 7 })
    expect(b.isPending(7)).toBe(false)
  })
  it('finds the answers too large for the relay: named, else oversized, else the newest in flight', () => {
    const { b } = book()
    b.submit(1, { text: 'small' }, 's1')
    b.sent('s1')
    b.submit(2, { text: 'x'.repeat(100_000) }, 's2')
    b.sent('s2')
    expect(estimatedFrame(2, 's2', { text: 'x'.repeat(100_000) })).toBeGreaterThan(MAX_FRAME)
    expect(b.tooLarge()).toEqual([{ sq_id: 2, reason: 'too_large' }])
    expect(b.tooLarge()).toEqual([{ sq_id: 1, reason: 'too_large' }])
    b.submit(3, { text: 'y' }, 's3')
    expect(b.tooLarge('s3')).toEqual([{ sq_id: 3, reason: 'too_large' }])
  })
})
