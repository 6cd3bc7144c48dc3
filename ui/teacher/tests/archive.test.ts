// The evaluation page's pure rules: the period of a preset in the local calendar and export names.
process.env.TZ = 'Europe/Berlin'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { everyMonth, monthlyScores, presetRange, statsFilter, type Preset } from '../src/pages/archive/period'
import { rawExportName } from '../src/pages/archive/exportName'
import { addedEntry } from '../src/pages/archive/trashUndo'
import { anonymousLabels } from '../src/pages/archive/names'
import { questionFindings, spreadOrders, type PatternRow } from '../src/pages/archive/findings'

describe('period of a preset', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each<[string, string, Preset, string | null, string | null]>([
    ['90 days across the change to summer time, just after midnight', '2026-03-31T00:30:00', '90d', '2026-01-01', '2026-03-31'],
    ['90 days late in the evening', '2026-03-31T23:59:00', '90d', '2026-01-01', '2026-03-31'],
    ['180 days back over the change to winter time', '2026-04-01T00:10:00', '180d', '2025-10-04', '2026-04-01'],
    ['a year ending on 1 March of a leap year reaches back over 29 February', '2024-03-01T00:15:00', 'year', '2023-03-03', '2024-03-01'],
    ['a year ending on 29 February', '2024-02-29T12:00:00', 'year', '2023-03-02', '2024-02-29'],
    ['everything has no bounds', '2026-03-31T00:30:00', 'all', null, null],
  ])('%s', (_name, local, preset, from, to) => {
    vi.setSystemTime(new Date(local))
    const f = statsFilter({ preset })
    expect([f.from, f.to]).toEqual([from, to])
  })

  it('an unknown preset counts as everything', () => {
    expect(presetRange('week' as Preset, new Date(2026, 2, 31))).toBeNull()
  })

  it('carries course, topic and whether samples count', () => {
    vi.setSystemTime(new Date('2026-03-31T00:30:00'))
    expect(statsFilter({ preset: '90d', courseId: 4, topicId: 9, samplesHidden: true })).toEqual({
      from: '2026-01-01',
      to: '2026-03-31',
      course_id: 4,
      topic_id: 9,
      include_samples: false,
    })
    expect(statsFilter({ preset: 'all' })).toEqual({ from: null, to: null, course_id: null, topic_id: null, include_samples: true })
  })
})

describe('sessions per month', () => {
  const none = (month: string) => ({ month, sessions: 0 })
  it.each([
    [
      'a month between two',
      [
        { month: '2026-10', sessions: 2 },
        { month: '2026-12', sessions: 1 },
      ],
      ['2026-10:2', '2026-11:0', '2026-12:1'],
    ],
    [
      'across the year',
      [
        { month: '2025-11', sessions: 1 },
        { month: '2026-02', sessions: 3 },
      ],
      ['2025-11:1', '2025-12:0', '2026-01:0', '2026-02:3'],
    ],
    [
      'neighbours only',
      [
        { month: '2026-05', sessions: 4 },
        { month: '2026-06', sessions: 1 },
      ],
      ['2026-05:4', '2026-06:1'],
    ],
    ['one month', [{ month: '2026-07', sessions: 1 }], ['2026-07:1']],
    ['none', [], []],
  ])('%s', (_, given, want) => {
    expect(everyMonth(given, none).map((m) => `${m.month}:${m.sessions}`)).toEqual(want)
  })

  // The topic tab's bars: the months the statistics name and the topic's score in each; a month
  // between two without a session keeps its place without a bar.
  it.each<[string, string[], (number | null)[], string[]]>([
    ['a gap of one month', ['2026-10', '2026-12'], [80, 40], ['2026-10:80', '2026-11:null', '2026-12:40']],
    [
      'over the year and a month the topic missed',
      ['2026-12', '2027-01', '2027-03'],
      [50, null, 70],
      ['2026-12:50', '2027-01:null', '2027-02:null', '2027-03:70'],
    ],
    ['none', [], [], []],
  ])('topic months: %s', (_, months, scores, want) => {
    expect(monthlyScores(months, scores).map((m) => `${m.month}:${m.score}`)).toEqual(want)
  })
})

describe('file name of a raw export', () => {
  it.each<[string, boolean, 'xlsx' | 'csv', string]>([
    ['rohdaten-filter', false, 'xlsx', 'rohdaten-filter.xlsx'],
    ['rohdaten-filter', true, 'csv', 'rohdaten-filter-anonym.csv'],
    ['rohdaten-session-17', true, 'xlsx', 'rohdaten-session-17-anonym.xlsx'],
    ['raw-session-17', false, 'csv', 'raw-session-17.csv'],
  ])('%s, anonymised %s, %s', (base, anon, format, want) => {
    expect(rawExportName(base, anon, format)).toBe(want)
  })
})

describe('undo of a session deletion', () => {
  const e = (id: number) => ({ id, art: 'session', titel: `t${id}` })
  it.each([
    ['the one new entry', [e(1), e(2)], [e(1), e(2), e(7)], 7],
    ['the list is read newest first', [e(2), e(1)], [e(7), e(2), e(1)], 7],
    ['an older entry purged meanwhile does not confuse it', [e(1), e(2)], [e(2), e(7)], 7],
    ['of two new entries, the newest', [e(1)], [e(1), e(5), e(9)], 9],
    ['no new entry', [e(1)], [e(1)], null],
    ['an empty trash before', [], [e(3)], 3],
  ])('%s', (_name, before, after, want) => {
    expect(addedEntry(before, after)?.id ?? null).toBe(want)
  })
})

describe('anonymised names', () => {
  it('numbers each person once, in the order given', () => {
    const m = anonymousLabels(['Bo', 'Ada', 'Bo', 'Cy'], 'Person')
    expect([...m.entries()]).toEqual([
      ['Bo', 'Person 1'],
      ['Ada', 'Person 2'],
      ['Cy', 'Person 3'],
    ])
    expect(anonymousLabels([], 'Person').size).toBe(0)
  })
})

const mc = (id: number, texts: string[], correct: string[], extra: Record<string, unknown> = {}): PatternRow => ({
  id,
  title: `q${id}`,
  qtype: extra.qtype === 'mc_multi' ? 'mc_multi' : 'mc_single',
  options_json: JSON.stringify({ choices: texts.map((t, i) => ({ id: `c${i}`, text_md: t })), correct, ...extra, qtype: undefined }),
})

describe('answer-pattern findings', () => {
  it('names a crowded position, and a correct answer that is uniquely longest or shortest', () => {
    const rows = [
      mc(1, ['richtig lang', 'b', 'cc'], ['c0']),
      mc(2, ['ja', 'nein', 'vielleicht'], ['c0']),
      mc(3, ['aa', 'bb', 'cc'], ['c0']),
      mc(4, ['x', 'yy', 'zz'], ['c1']),
    ]
    expect(questionFindings(rows).map((f) => [f.id, f.keys])).toEqual([
      [1, ['position', 'longest']],
      [2, ['position', 'shortest']],
      [3, ['position']],
    ])
  })

  it.each<[string, PatternRow[], number[]]>([
    ['shuffled questions give no position away', [1, 2, 3].map((i) => mc(i, ['aa', 'bb', 'cc'], ['c0'], { shuffle: true })), []],
    ['two questions are too few for a position', [1, 2].map((i) => mc(i, ['aa', 'bb', 'cc'], ['c0'])), []],
    [
      'broken options are passed over',
      [
        { id: 9, title: 'x', qtype: 'mc_single', options_json: '{nope' },
        { id: 8, title: 'y', qtype: 'mc_single', options_json: null },
      ],
      [],
    ],
    ['multiple choice with the answers in front', [mc(5, ['a1', 'a2', 'b1', 'b2'], ['c0', 'c1'], { qtype: 'mc_multi' })], [5]],
    ['multiple choice with every option right', [mc(6, ['a1', 'a2', 'a3'], ['c0', 'c1', 'c2'], { qtype: 'mc_multi' })], []],
  ])('%s', (_name, rows, want) => {
    expect(questionFindings(rows).map((f) => f.id)).toEqual(want)
  })

  it('spreads the correct answers of crowded questions over the positions', () => {
    const rows = [1, 2, 3, 4].map((i) => mc(i, ['aa', 'bb', 'cc'], ['c0']))
    const orders = spreadOrders(questionFindings(rows))
    // The first stays where it is; the others move to the emptiest positions in turn.
    expect(orders).toEqual([
      { id: 2, reihenfolge: ['c1', 'c0', 'c2'] },
      { id: 3, reihenfolge: ['c1', 'c2', 'c0'] },
    ])
    for (const o of orders) expect([...o.reihenfolge].sort()).toEqual(['c0', 'c1', 'c2'])
  })
})
