import { describe, expect, it } from 'vitest'
import { applyWall, flipVote, highestId, mergeMine, mergeWall, qaLength, reaches, tempoValue, validFiles } from '../src/wall'

describe('the wall', () => {
  it.each([
    ['  Hallo   Welt  ', 10],
    ['a\n\n\tb', 3],
    ['😀😀', 2],
    ['', 0],
    ['x'.repeat(281), 281],
  ])('counts %j as %d', (text, n) => {
    expect(qaLength(text)).toBe(n)
  })
  it('merges "qa" and "qa_mine" over their defaults and the previous value', () => {
    const a = mergeWall(null, { enabled: true, items: [{ id: 1 }] })
    expect(a).toEqual({ own: [], voted: [], enabled: true, items: [{ id: 1 }] })
    const b = mergeMine(a, { own: [{ id: 1, status: 'pending' }] })
    expect(b).toMatchObject({ enabled: true, items: [{ id: 1 }], own: [{ id: 1, status: 'pending' }] })
    expect(mergeMine(null, { own: [] })).toEqual({ enabled: false, items: [], own: [] })
  })
  it.each([
    [{ all_allowed: true }, true, ['teacher', 'all', 'group']],
    [{ all_allowed: false }, false, ['teacher']],
    [{}, true, ['teacher', 'group']],
  ])('offers reaches for %j in a group %j', (qa, inGroup, list) => {
    expect(reaches(qa, inGroup)).toEqual(list)
  })
  const item = (id: number, votes = 0, down = 0, answered = false) => ({ id, text: `F${id}`, votes, down, answered })
  const head = { enabled: true, all_allowed: false, attach_allowed: false }
  const change = (changed: object[], gone: number[] = [], more = {}) => ({ changes: true, ...head, ...more, changed, gone })
  it.each([
    ['a vote moves an item up', [item(1, 1), item(2)], change([item(2, 3)]), [2, 1]],
    ['a new item joins in order', [item(1, 2), item(3)], change([item(2, 1)]), [1, 2, 3]],
    ['gone ids leave', [item(1), item(2), item(3)], change([], [2, 9]), [1, 3]],
    ['answered items go last, ties by id', [item(5, 1), item(4, 1)], change([item(5, 1, 0, true), item(6, 0, 1)]), [4, 6, 5]],
    ['down-votes count against', [item(1, 2, 2), item(2, 1)], change([]), [2, 1]],
  ])('applies changes: %s', (_what, items, d, ids) => {
    const prev = mergeWall(null, { ...head, items })
    const next = applyWall(prev, d)
    expect((next.items as { id: number }[]).map((i) => i.id)).toEqual(ids)
    expect(next).not.toHaveProperty('changed')
    expect(next).not.toHaveProperty('changes')
  })
  it('keeps own items and votes, takes the new head, and reads a whole view as before', () => {
    const prev = { ...mergeWall(null, { ...head, items: [item(1)] }), own: [{ id: 1, status: 'open' }], voted: [1] }
    const next = applyWall(prev, change([], [], { all_allowed: true }))
    expect(next).toMatchObject({ all_allowed: true, own: [{ id: 1, status: 'open' }], voted: [1], items: [item(1)] })
    expect(applyWall(next, { ...head, items: [item(7)] }).items).toEqual([item(7)])
    expect(applyWall(null, change([item(2)])).items).toEqual([item(2)])
  })
  it('flips votes, a down-vote removing an up-vote and the reverse', () => {
    expect(flipVote({ voted: [1], downvoted: [] }, 1, true)).toEqual({ on: true, voted: [], downvoted: [1] })
    expect(flipVote({ voted: [], downvoted: [1] }, 1, false)).toEqual({ on: true, voted: [1], downvoted: [] })
    expect(flipVote({ voted: [1] }, 1, false)).toEqual({ on: false, voted: [], downvoted: [] })
  })
})

describe('pace and files', () => {
  it('sends "ok" and then "" on a second press', () => {
    let mine = ''
    const sent: string[] = []
    for (let i = 0; i < 2; i++) sent.push((mine = tempoValue(mine, 'ok')))
    expect(sent).toEqual(['ok', ''])
    expect(tempoValue('fast', 'slow')).toBe('slow')
  })
  it('keeps only messages with a numeric id and a file list', () => {
    const list = validFiles([{ id: 2, files: [] }, { id: '3', files: [] }, { id: 4 }, null, { id: 7, files: [{ path: 'datei/x' }] }])
    expect(list.map((m) => m.id)).toEqual([2, 7])
    expect(highestId(list)).toBe(7)
    expect(highestId([])).toBe(-1)
  })
})
