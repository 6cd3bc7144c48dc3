import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import {
  capPictures,
  DAY_MS,
  emptyRecord,
  followupDays,
  foldReveal,
  gapMatches,
  ideaKeyPrefix,
  isInAppBrowser,
  keepsOriginal,
  middleOut,
  PICTURE_TOTAL,
  pointHits,
  recordValid,
  reviewFileName,
  withoutKey,
  wordKey,
  type Known,
} from '../src/review'

type Rec = Record<string, unknown>
const questions: Record<number, Rec> = {
  1: { sq_id: 1, qtype: 'mc_single', title: 'Hauptstadt', body_md: 'Welche?', round: 1 },
  2: { sq_id: 2, qtype: 'mc_single', title: 'Hauptstadt', body_md: 'Welche?', round: 2 },
  3: { sq_id: 3, qtype: 'numeric', title: 'g', body_md: 'Wie groß?', round: 1 },
}
const answers: Record<number, unknown> = { 1: { choice: 'a' }, 2: { choice: 'b' } }
const known: Known = { question: (sq) => questions[sq] ?? null, mine: (sq) => answers[sq], by: () => null }
const reveal = (sq: number, extra: Rec = {}) => ({ sq_id: sq, chart: { kind: 'choices' }, solution_md: '', ...extra })

describe('building the review from reveals', () => {
  it('folds a second round revealed after its first into one entry with both answers', () => {
    const rec = emptyRecord(0)
    foldReveal(rec, reveal(1), known)
    foldReveal(rec, reveal(3), known)
    foldReveal(rec, reveal(2), known)
    expect(rec.e.map((e) => e.sq_id)).toEqual([2, 3])
    expect(rec.e[0].r1).toEqual({ sq_id: 1, a: { choice: 'a' }, r: reveal(1) })
    expect(rec.e[0].a).toEqual({ choice: 'b' })
  })

  it('uses the remembered first round when it was never revealed, and fills its reveal later', () => {
    const rec = emptyRecord(0)
    rec.p[JSON.stringify(['mc_single', 'Hauptstadt', 'Welche?'])] = 1
    foldReveal(rec, reveal(2), known)
    expect(rec.e[0].r1).toEqual({ sq_id: 1, a: { choice: 'a' }, r: null })
    foldReveal(rec, reveal(1), known)
    expect(rec.e).toHaveLength(1)
    expect(rec.e[0].r1?.r).toEqual(reveal(1))
  })

  it('keeps an earlier solution and explanations when a later reveal lacks them', () => {
    const rec = emptyRecord(0)
    foldReveal(rec, reveal(3, { solution_md: 'So.', explain: { a: 'weil' } }), known)
    foldReveal(rec, reveal(3, { chart: { kind: 'numeric', count: 2 } }), known)
    expect(rec.e[0].r).toMatchObject({ solution_md: 'So.', explain: { a: 'weil' }, chart: { kind: 'numeric', count: 2 } })
  })

  it('ignores the reveal of an unknown question', () => {
    const rec = emptyRecord(0)
    expect(foldReveal(rec, reveal(99), known)).toBe(false)
    expect(rec.e).toEqual([])
  })
})

describe('record lifetime and follow-up days', () => {
  it.each([
    [45, 30],
    [0, 1],
    [7, 7],
    ['x', 1],
    [null, 1],
    [2.6, 3],
  ])('days %j keep the review %j days', (days, kept) => {
    expect(followupDays(days)).toBe(kept)
  })
  it.each([
    [{ t: 1000 }, 1000 + DAY_MS - 1, true],
    [{ t: 1000 }, 1000 + DAY_MS, false],
    [{ t: 1000, bis: 5000 }, 4999, true],
    [{ t: 1000, bis: 5000 }, 5000, false],
    [{}, 0, false],
  ])('record %j at %d is valid: %j', (rec, now, valid) => {
    expect(recordValid(rec, now)).toBe(valid)
  })
})

describe('matching own answers', () => {
  // The host's idea keys (computed independently, shared with the host's own check): a phone finds its
  // ideas by the start of their key, a classmate's idea of the same text has another start.
  const keys: Array<{ storage_key: string; sq_id: number; key: string }> = JSON.parse(
    readFileSync(join(__dirname, '../../../tests/fixtures/ideas/idea_keys.json'), 'utf8'),
  )
  // Ids beyond 2^53 do not reach a phone as numbers: JSON gives it a neighbour.
  it.each(keys.filter((k) => Number.isSafeInteger(k.sq_id)).map((k) => [k.storage_key, k.sq_id, k.key] as const))(
    'the ideas of %j on question %j start like %j',
    (author, sq, key) => {
      expect(key.startsWith(ideaKeyPrefix(author, sq))).toBe(true)
      expect(key.startsWith(ideaKeyPrefix(`${author}x`, sq))).toBe(false)
    },
  )

  it.each([
    ['  Rom ', ['rom'], 'de', true],
    ['Neu  York', ['neu york'], 'de', true],
    ['3,50', ['3.5'], 'de', true],
    ['-1e3', ['-1000'], 'de', true],
    ['3.5 m', ['3.5'], 'de', false],
    ['', ['x'], 'de', false],
    ['Paris', ['Rom'], 'de', false],
    // The phone sends "1000"; the teacher's solution is read as its language writes it.
    ['1000', ['1.000'], 'de', true],
    ['1', ['1.000'], 'de', false],
    ['1', ['1,000'], 'de', true],
    ['1000', ['1,000'], 'en', true],
    ['1', ['1.000'], 'en', true],
    ['1234.5', ['1.234,5'], 'de', true],
  ])('gap %j against %j in %s: %j', (own, solutions, lang, ok) => {
    expect(gapMatches(own, solutions, lang)).toBe(ok)
  })
  it.each([
    ['„Spannend!“', 'spannend'],
    ['(Neu)  Land.', 'neu) land'],
    ['«Ja»', 'ja'],
    ['Ende?!', 'ende'],
  ])('word %j keys as %j', (word, key) => {
    expect(wordKey(word)).toBe(key)
  })
  it('counts edges of a region as hits', () => {
    const r = [{ x: 0.2, y: 0.2, w: 0.3, h: 0.3 }]
    expect([pointHits({ x: 0.5, y: 0.5 }, r), pointHits({ x: 0.2, y: 0.35 }, r), pointHits({ x: 0.51, y: 0.3 }, r)]).toEqual([true, true, false])
  })
  it('puts the largest terms in the middle', () => {
    expect(middleOut([1, 2, 3, 4, 5])).toEqual([5, 3, 1, 2, 4])
  })
})

describe('saving and printing', () => {
  it('names the file after the start day in UTC', () => {
    expect(reviewFileName(Date.UTC(2026, 11, 15, 23, 30))).toBe('ZentaVio-Rueckblick-2026-12-15.html')
  })
  it('removes only the key from the link fragment', () => {
    expect(withoutKey('https://r.example/j/123456#k=abc&fb=1')).toBe('https://r.example/j/123456#fb=1')
    expect(withoutKey('https://r.example/j/123456#k=abc')).toBe('https://r.example/j/123456')
    expect(withoutKey('http://10.0.0.2:8712/j/123456')).toBe('http://10.0.0.2:8712/j/123456')
  })
  it.each([
    ['Mozilla/5.0 (Linux; Android 13; Pixel 7 Build/TQ3A; wv) AppleWebKit/537.36 Chrome/120 Mobile', true],
    ['Mozilla/5.0 (iPhone) AppleWebKit Mobile/15E148 [FBAN/FBIOS;FBAV/440.0]', true],
    ['Mozilla/5.0 (Linux; Android 13) Chrome/120 Mobile FB_IAB/FB4A', true],
    ['Mozilla/5.0 (iPhone) Mobile/15E148 Instagram 300.0', true],
    ['Mozilla/5.0 (Linux; Android 12) WhatsApp/2.23', true],
    ['Mozilla/5.0 (iPhone) Mobile Line/13.1.0', true],
    ['Mozilla/5.0 (Linux; Android 12) Chrome Mobile Safari MicroMessenger/8.0', true],
    ['Mozilla/5.0 (iPhone) Snapchat/12.0', true],
    ['Mozilla/5.0 (iPhone) Telegram-iOS', true],
    ['Mozilla/5.0 (iPhone) LinkedInApp/9.1', true],
    ['Mozilla/5.0 (iPhone) Twitter/9.0', true],
    ['Mozilla/5.0 (iPhone) GSA/250.0 Mobile', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36', false],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) Version/17.0 Mobile/15E148 Safari/604.1', false],
    ['Mozilla/5.0 (Linux; Android 13; wvx) Chrome/120 Mobile', false],
    ['Mozilla/5.0 Online/1.0 Skyline/2', false],
  ])('user agent %j is an in-app view: %j', (ua, inApp) => {
    expect(isInAppBrowser(ua)).toBe(inApp)
  })
})

describe('pictures kept for the follow-up', () => {
  it.each([
    ['image/svg+xml', 199_999, true],
    ['image/svg+xml', 200_000, false],
    ['image/gif', 1000, true],
    ['image/png', 1000, false],
    ['image/jpeg', 10, false],
  ])('%s of %d bytes stays as it is: %j', (mime, size, kept) => {
    expect(keepsOriginal(mime, size)).toBe(kept)
  })
  it('leaves out a picture that would bring the total above the cap', () => {
    const big = 'x'.repeat(PICTURE_TOTAL - 100)
    const out = capPictures([
      ['media/a', big],
      ['media/b', 'y'.repeat(200)],
      ['media/c', 'z'.repeat(100)],
    ])
    expect(Object.keys(out)).toEqual(['media/a', 'media/c'])
  })
})
