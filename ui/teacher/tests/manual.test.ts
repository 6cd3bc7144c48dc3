// The manual's headings, anchors, chapter links, cited section titles and search.
import { describe, expect, it } from 'vitest'
import { anchorOf, uniqueAnchors } from '../src/pages/manual/anchors'
import { headingOfChapter, headingsOf, sectionTitle } from '../src/pages/manual/sections'
import { matchRanges, searchPattern, stepIndex } from '../src/pages/manual/search'

describe('anchors', () => {
  it.each([
    ['Übersicht & Maße', 'uebersicht-masse'],
    ['## 2. Erste Schritte', '2-erste-schritte'],
    ['6.10 Teilnehmende auslosen', '6-10-teilnehmende-auslosen'],
    ['  –Größe (groß)!  ', 'groesse-gross'],
    ['Café Ärger', 'café-aerger'],
    ['???', ''],
  ])('%s → %s', (text, want) => expect(anchorOf(text)).toBe(want))

  it.each<[string, string[], string[]]>([
    ['repeats get 2, 3', ['Tipps', 'Tipps', 'Tipps'], ['tipps', 'tipps-2', 'tipps-3']],
    ['a later heading whose own anchor is the number keeps it', ['Teil', 'Teil', 'Teil 2'], ['teil', 'teil-3', 'teil-2']],
    ['an earlier heading with that anchor is skipped as well', ['Teil 2', 'Teil', 'Teil'], ['teil-2', 'teil', 'teil-3']],
    ['different texts with one anchor', ['Maße', 'masse'], ['masse', 'masse-2']],
  ])('%s', (_name, texts, want) => {
    expect(uniqueAnchors(texts)).toEqual(want)
    expect(new Set(want).size).toBe(want.length)
  })
})

const manual = [
  '# ZentaVio – Handbuch',
  '## 6. Die Live-Session',
  '### 6.1 Eine Session starten',
  '### 6.10 Teilnehmende auslosen',
  '### 6.10a Auslosen nur unter Antwortenden <!-- seit 1.20 -->',
  '```',
  '## 99 kein Kapitel im Code',
  '```',
  '#### 6.11 zu tief',
  '### 6.2. Mit Punkt',
  '## Glossar',
  '## Glossar',
].join('\n')

describe('headings and sections', () => {
  it('lists the level-2 and level-3 headings outside code, comments removed', () => {
    expect(headingsOf(manual)).toEqual([
      { level: 2, text: '6. Die Live-Session', anchor: '6-die-live-session' },
      { level: 3, text: '6.1 Eine Session starten', anchor: '6-1-eine-session-starten' },
      { level: 3, text: '6.10 Teilnehmende auslosen', anchor: '6-10-teilnehmende-auslosen' },
      { level: 3, text: '6.10a Auslosen nur unter Antwortenden', anchor: '6-10a-auslosen-nur-unter-antwortenden' },
      { level: 3, text: '6.2. Mit Punkt', anchor: '6-2-mit-punkt' },
      { level: 2, text: 'Glossar', anchor: 'glossar' },
      { level: 2, text: 'Glossar', anchor: 'glossar-2' },
    ])
  })

  it.each([
    ['6.1', '6.1 Eine Session starten'],
    ['6.10', '6.10 Teilnehmende auslosen'],
    ['6', '6. Die Live-Session'],
    ['6.2', '6.2. Mit Punkt'],
    ['6.3', null],
    ['', null],
  ])('chapter %s opens %s', (k, want) => {
    expect(headingOfChapter(headingsOf(manual), k)?.text ?? null).toBe(want)
  })

  it.each([
    ['6.10', '6.10 – Teilnehmende auslosen'],
    ['6.10a', '6.10a – Auslosen nur unter Antwortenden'],
    ['6.1', '6.1 – Eine Session starten'],
    ['6', '6 – Die Live-Session'],
    ['6.2', '6.2 – Mit Punkt'],
    ['6.11', null],
    ['99', null],
  ])('section %s is cited as %s', (n, want) => {
    expect(sectionTitle(manual, n)).toBe(want)
  })
})

describe('search', () => {
  const text = 'Sitzplan, Sitzung und sitzen; (Klammer) kostet $5 und $ mehr. SITZ.'
  it.each<[string, string[]]>([
    ['sitz', ['Sitz', 'Sitz', 'sitz', 'SITZ']],
    ['(k', ['(K']],
    ['$', []],
    ['$5', ['$5']],
    ['s', []],
    ['.*', []],
  ])('query %# marks its literal, case-insensitive hits', (q, want) => {
    expect(matchRanges(text, searchPattern(q)).map(([a, b]) => text.slice(a, b))).toEqual(want)
  })

  it('a query shorter than two characters after trimming marks nothing', () => {
    expect(searchPattern(' a ')).toBeNull()
  })

  it.each([
    [-1, 4, 1, 0],
    [-1, 4, -1, 3],
    [3, 4, 1, 0],
    [0, 4, -1, 3],
    [1, 4, 1, 2],
    [0, 0, 1, -1],
  ] as const)('from %i of %i step %i gives %i', (cur, n, dir, want) => {
    expect(stepIndex(cur, n, dir)).toBe(want)
  })
})

describe('manual language', () => {
  it.each([
    ['de', 'de'],
    ['de-AT', 'de'],
    ['en', 'en'],
    ['fr', 'en'],
    ['it', 'en'],
    ['', 'en'],
  ])('%s reads the %s manual', async (locale, want) => {
    const { manualLang } = await import('../src/pages/manual/manualText')
    expect(manualLang(locale)).toBe(want)
  })

  it('both manuals cite their sections with number and title', async () => {
    const { citeSection } = await import('../src/pages/manual/manualText')
    expect(await citeSection('6.10', 'de')).toBe('6.10 – Teilnehmende auslosen')
    expect(await citeSection('8.7', 'fr')).toBe('8.7 – Sessions')
    expect(await citeSection('99.1', 'de')).toBe('99.1')
  })
})
