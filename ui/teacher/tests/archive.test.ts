// The evaluation page's pure rules: the period of a preset in the local calendar and export names.
process.env.TZ = 'Europe/Berlin'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { presetRange, statsFilter, type Preset } from '../src/pages/archive/period'
import { rawExportName } from '../src/pages/archive/exportName'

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
      from: '2026-01-01', to: '2026-03-31', course_id: 4, topic_id: 9, include_samples: false,
    })
    expect(statsFilter({ preset: 'all' })).toEqual({ from: null, to: null, course_id: null, topic_id: null, include_samples: true })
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
