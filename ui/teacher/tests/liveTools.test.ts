import { describe, it, expect } from 'vitest'
import { i18n } from '../src/i18n'
import { countPeople, groupCount, previewText, roundAssignments, stationAssignments } from '../src/pages/live/tools/groupPlan'
import { drawName, drawWeight } from '../src/pages/live/tools/drawWeights'
import { fernStand, phoneConnected, withoutSpaceSuffix } from '../src/pages/live/tools/fernStand'
import { CHOICE_IDS, instantArgs, instantChoices, instantKinds, usedTexts } from '../src/pages/live/tools/instantQuestion'
import { formatPlenaryNumber, plenaryPayload } from '../src/pages/live/tools/plenary'
import { HANDOUT_MAX_BYTES, bareBase64, tooLarge } from '../src/pages/live/tools/handoutFile'
import { qaCounts, qaFiltered, qaHasImage, qaTags, type QaItem } from '../src/pages/live/tools/qaWall'
import { chartOf, clusterView } from '../src/pages/live/tools/ideaWall'

describe('groups', () => {
  it.each([
    // people, choice, groups
    [10, {}, 2],
    [10, { nGroups: 4 }, 4],
    [3, { nGroups: 4 }, 3],
    [0, { nGroups: 4 }, 1],
    [10, { nGroups: 0, groupSize: 4 }, 3],
    [12, { groupSize: 4 }, 3],
    [1, { groupSize: 4 }, 1],
    [10, { nGroups: 5, groupSize: 2 }, 5],
  ])('%i people with %o make %i groups', (people, choice, groups) => {
    expect(groupCount(people, choice)).toBe(groups)
  })

  it.each([
    [
      { scope: 'connected', connected: 7, courseSize: 20, anonymous: false },
      { n: 7, kind: 'connected' },
    ],
    [
      { scope: 'course', connected: 7, courseSize: 20, anonymous: false },
      { n: 20, kind: 'course' },
    ],
    [
      { scope: 'course', connected: 7, courseSize: 5, anonymous: true },
      { n: 7, kind: 'seats' },
    ],
    [
      { scope: 'course', connected: 3, courseSize: 5, anonymous: true },
      { n: 5, kind: 'seats' },
    ],
  ] as const)('counts the people of %o', (input, out) => {
    expect(countPeople(input)).toEqual(out)
  })

  it.each([
    ['de', { n: 6, kind: 'connected' }, 3, '6 verbundene Personen · 3 Gruppen'],
    ['en', { n: 20, kind: 'course' }, 4, '20 people on the course list · 4 groups'],
    ['en', { n: 8, kind: 'seats' }, 2, '8 seats · 2 groups'],
    ['de', { n: 3, kind: 'seats' }, 1, '3 Plätze · 1 Gruppe'],
    ['en', { n: 2, kind: 'connected' }, 1, '2 connected people · 1 group'],
    ['de', { n: 1, kind: 'connected' }, 1, 'Für Gruppen braucht es mindestens zwei Personen.'],
    ['en', { n: 0, kind: 'course' }, 1, 'Groups need at least two people.'],
  ] as const)('preview in %s for %o', (locale, people, groups, text) => {
    const t = (key: string, ...args: any[]) => (i18n.global.t as any)(key, ...args, { locale })
    expect(previewText(t, people, groups)).toBe(text)
  })

  const plan = [
    { sq_id: 1, complex_id: null },
    { sq_id: 2, complex_id: 10 },
    { sq_id: 3, complex_id: 10 },
    { sq_id: 4, complex_id: 11 },
  ]
  it('sends every question of a group’s block to that group, and stations by block', () => {
    expect(roundAssignments(plan, [10, 11])).toEqual([
      [2, 0],
      [3, 0],
      [4, 1],
    ])
    expect(roundAssignments(plan, [null, 11, undefined])).toEqual([[4, 1]])
    expect(stationAssignments([11, null, 10])).toEqual([
      [11, 0],
      [10, 2],
    ])
  })
})

describe('drawing from the course list', () => {
  it.each([
    [0, 1],
    [1, 0.5],
    [3, 0.25],
  ])('a name drawn %i times weighs %d', (times, weight) => {
    expect(drawWeight(times)).toBe(weight)
  })

  it('draws by weight and nobody from an empty list', () => {
    const drawn = new Map([['Ada', 1]])
    // Ada weighs 0.5, Bo 1: the first third of the range falls on Ada.
    expect(drawName(['Ada', 'Bo'], drawn, () => 0.3)).toBe('Ada')
    expect(drawName(['Ada', 'Bo'], drawn, () => 0.34)).toBe('Bo')
    expect(drawName(['Ada', 'Bo'], drawn, () => 0.999999)).toBe('Bo')
    expect(drawName([], drawn)).toBeNull()
  })
})

describe('phone remote stand', () => {
  const position = (n: number, m: number) => i18n.global.t('fern.position', { nr: n, m }, { locale: 'de' })
  const snap = {
    phase: 'active',
    join_code: 'ABC123',
    connected: 3,
    playlist: [
      { sq_id: 1, title: 'Eins', status: 'revealed', answers: 3 },
      { sq_id: 2, title: 'Zwei', status: 'open', answers: 2, gone_answered: 1 },
      { sq_id: 3, title: 'Drei', status: 'queued', answers: 0 },
    ],
  }

  it('without a session says only so', () => {
    expect(fernStand({ phase: 'lobby', join_code: '' }, null, null, position)).toEqual({ session: false })
    expect(fernStand({ ...snap, phase: 'ended' }, 1, null, position)).toEqual({ session: false })
  })

  it('with a session names the entry, its place, the main action and the open question', () => {
    expect(fernStand(snap, 3, { label: 'Frage zeigen (Leertaste)', disabled: false }, position)).toEqual({
      session: true,
      titel: 'Drei',
      position: 'Eintrag 3 von 3 im Plan',
      haupt: 'Frage zeigen',
      hauptAus: false,
      vor: false,
      zurueck: true,
      aufloesen: false,
      offen: 'Zwei',
      antworten: 2,
      teilnehmende: 4,
    })
    const first = fernStand(
      { ...snap, playlist: [{ ...snap.playlist[0], status: 'closed' }, snap.playlist[2]] },
      1,
      { label: 'Results', disabled: true },
      (n, m) => i18n.global.t('fern.position', { nr: n, m }, { locale: 'en' }),
    )
    expect(first).toMatchObject({
      position: 'Entry 1 of 2 in the plan',
      vor: true,
      zurueck: false,
      aufloesen: true,
      hauptAus: true,
      offen: '',
      antworten: null,
      teilnehmende: null,
    })
  })

  it.each([
    ['Frage schließen (Leertaste)', 'Frage schließen'],
    ['Close question [Space]', 'Close question'],
    ['Show results ␣', 'Show results'],
    ['Weiter · Leertaste', 'Weiter'],
    ['Space travel', 'Space travel'],
    ['', ''],
  ])('main label %j on the phone reads %j', (label, shown) => {
    expect(withoutSpaceSuffix(label)).toBe(shown)
  })

  it.each([
    [{ angemeldet: true, zuletzt_ms: 96_000 }, true],
    [{ angemeldet: true, zuletzt_ms: 95_000 }, false],
    [{ angemeldet: false, zuletzt_ms: 99_000 }, false],
    [null, false],
  ])('status %o counts as connected: %s', (status, connected) => {
    expect(phoneConnected(status, 100_000)).toBe(connected)
  })
})

describe('instant questions', () => {
  it('uses texts only when at least two are given, with the ids a to j', () => {
    expect(usedTexts(['  Ja ', '', 'Nein'])).toEqual(['Ja', 'Nein'])
    expect(usedTexts(['Nur eins', '  '])).toEqual([])
    expect(instantChoices(3, ['Nur eins'])).toEqual([
      { id: 'a', text: 'A' },
      { id: 'b', text: 'B' },
      { id: 'c', text: 'C' },
    ])
    expect(instantChoices(12, []).map((c) => c.id)).toEqual(CHOICE_IDS)
    expect(instantChoices(1, []).length).toBe(2)
  })

  it.each([
    [
      { kind: 'poll', multi: false, title: ' Mensa? ', count: 4, texts: [] },
      { qtype: 'poll', title: 'Mensa?', choiceCount: 4 },
    ],
    [
      { kind: 'poll', multi: true, title: '', count: 3, texts: ['Rot', 'Grün', 'Blau'] },
      { qtype: 'poll_multi', choiceCount: 3, choiceTexts: ['Rot', 'Grün', 'Blau'] },
    ],
    [
      { kind: 'poll', multi: false, title: '', count: 5, texts: ['Rot'] },
      { qtype: 'poll', choiceCount: 5 },
    ],
    [
      { kind: 'open', multi: true, title: 'Was bleibt?', count: 4, texts: ['x', 'y'] },
      { qtype: 'open', title: 'Was bleibt?' },
    ],
  ] as const)('%o is sent as %o', (form, args) => {
    expect(instantArgs({ ...form, texts: [...form.texts] })).toEqual(args)
  })

  it('offers estimate, word cloud and scale only in expert mode and when released', () => {
    expect(instantKinds(false, true)).toEqual(['poll', 'open'])
    expect(instantKinds(true, true)).toEqual(['poll', 'open', 'estimate', 'wordcloud', 'scale'])
    expect(instantKinds(true, false)).toEqual(['poll', 'open', 'estimate'])
  })
})

describe('plenary answer', () => {
  it.each([
    [3.5, 'de', '3,5'],
    [3.5, 'en', '3.5'],
    [-12, 'de', '-12'],
  ])('%d reads %s as %s', (v, locale, text) => {
    expect(formatPlenaryNumber(v, locale)).toBe(text)
  })

  it.each([
    ['numeric', { text: '3,5', choices: [] }, { value: 3.5 }],
    ['numeric', { text: '1.000', choices: [] }, { value: 1000 }],
    ['estimate', { text: '1.234,5', choices: [] }, { value: 1234.5 }],
    ['numeric', { text: '3,5,1', choices: [] }, null],
    ['estimate', { text: 'viel', choices: [] }, null],
    ['mc_single', { text: '', choices: ['c2'] }, { choice: 'c2' }],
    ['poll_multi', { text: '', choices: ['a', 'c'] }, { choices: ['a', 'c'] }],
    ['mc_multi', { text: '', choices: [] }, null],
    ['wordcloud', { text: 'Sonne, Regen ,, Wind', choices: [] }, { words: ['Sonne', 'Regen', 'Wind'] }],
    ['open', { text: '  Gemeinsam  ', choices: [] }, { text: 'Gemeinsam' }],
    ['open', { text: '   ', choices: [] }, null],
  ])('%s with %o records %o in German', (qtype, input, payload) => {
    expect(plenaryPayload(qtype, input, 'de')).toEqual(payload)
  })
  it.each([
    ['1,200', { value: 1200 }],
    ['2,5', { value: 2.5 }],
    ['1.5', { value: 1.5 }],
  ])("an English teacher's %j records %o", (text, payload) => {
    expect(plenaryPayload('estimate', { text, choices: [] }, 'en')).toEqual(payload)
  })
})

describe('files for participants', () => {
  it('refuses more than 20 MiB before reading, exactly 20 MiB passes', () => {
    expect(tooLarge(HANDOUT_MAX_BYTES)).toBe(false)
    expect(tooLarge(HANDOUT_MAX_BYTES + 1)).toBe(true)
  })

  it.each([
    ['data:application/pdf;base64,JVBERi0=', 'JVBERi0='],
    ['data:;base64,', ''],
    ['data:', ''],
    ['QUJD', 'QUJD'],
  ])('sends %j as %j', (url, bare) => {
    expect(bareBase64(url)).toBe(bare)
  })

  it('sends the exact texts of the size refusal', () => {
    expect(i18n.global.t('handout.tooLarge', {}, { locale: 'de' })).toBe('Datei größer als 20 MB')
    expect(i18n.global.t('handout.tooLarge', {}, { locale: 'en' })).toBe('File larger than 20 MB')
    expect(i18n.global.t('handout.sent', 0, { named: { n: 0 }, locale: 'en' })).toBe('Sent to 0 people.')
    expect(i18n.global.t('handout.sent', 1, { named: { n: 1 }, locale: 'de' })).toBe('An 1 Person gesendet.')
  })
})

describe('question wall', () => {
  const items: QaItem[] = [
    { id: 1, text: 'a', status: 'pending', reach: 'all', tag: 'Klausur' },
    { id: 2, text: 'b', status: 'open', reach: 'all', tag: '', file: { ref: 'ab.png' } },
    { id: 3, text: 'c', status: 'open', reach: 'teacher', tag: 'Aufgabe 2', file: { ref: 'cd.pdf' } },
    { id: 4, text: 'd', status: 'answered', reach: 'group', tag: 'Klausur' },
  ]
  it('counts open and pending posts, lists labels and filters by one', () => {
    expect(qaCounts(items)).toEqual({ open: 2, pending: 1 })
    expect(qaTags(items)).toEqual(['Aufgabe 2', 'Klausur'])
    expect(qaFiltered(items, 'Klausur').map((i) => i.id)).toEqual([1, 4])
    expect(qaFiltered(items, null)).toHaveLength(4)
  })
  it('offers the projector with the image only for image files', () => {
    expect(items.map(qaHasImage)).toEqual([false, true, false, false])
  })
})

describe('idea wall', () => {
  const chart = {
    kind: 'ideas',
    ideas: [
      { key: 'k-0', text: 'x', group: 'A' },
      { key: 'k-1', text: 'y', group: '' },
    ],
    groups: [
      { name: 'A', size: 1 },
      { name: 'B', size: 0 },
    ],
  }
  it('finds the running or revealed chart of the question', () => {
    expect(chartOf({ live_chart: { sq_id: 2, chart } }, 2)).toBe(chart)
    expect(chartOf({ live_chart: { sq_id: 2, chart }, revealed: { sq_id: 3, chart } }, 3)).toBe(chart)
    expect(chartOf({ live_chart: { sq_id: 2, chart } }, 3)).toBeNull()
    expect(chartOf({}, null)).toBeNull()
  })
  it('puts the clusters on the projector with their sizes and the ungrouped count', () => {
    expect(clusterView('Ideen', chart)).toEqual({
      title: 'Ideen',
      groups: [
        { name: 'A', count: 1 },
        { name: 'B', count: 0 },
      ],
      ungrouped: 1,
    })
  })
})
