import { describe, expect, it } from 'vitest'
import { flipVote, highestId, mergeMine, mergeWall, qaLength, reaches, tempoValue, validFiles } from '../src/wall'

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
