import { describe, it, expect } from 'vitest'
import {
  accessPath,
  chooseScreen,
  countdown,
  fitFactor,
  focusFactor,
  normalizeZoom,
  scaleRange,
  scrollParts,
  shownWifiName,
  wifiQrContent,
  wifiQrFor,
  zoomIn,
  zoomOut,
  type ScreenInputs,
  type ScreenKind,
} from '../src/beamer/screen'
import { applyBeamerEvent, applyZustand, clearForRunning, emptyDisplay } from '../src/beamer/useBeamerState'
import { BEAMER_EVENTS, ZUSTAND_FIELDS } from '../src/beamer/protocol'
import { answerMarkdown, markedChoices } from '../src/beamer/answerMarkdown'
import { blockTexts, discussionSq, groupCards, stationRows, ungrouped, unitMatrix } from '../src/beamer/wallViews'
import { overlayShortcutText, useOverlay } from '../src/composables/useOverlay'
import { setBridge, type Bridge } from '../src/bridge'
import { mirrorScale } from '../src/pages/overlay/mirror'

describe('screen choice', () => {
  const all: ScreenInputs = {
    picked: true,
    qaShown: true,
    podium: true,
    ended: true,
    paused: true,
    curated: true,
    clusters: true,
    scenario: true,
    compare: true,
    people: true,
    stations: true,
    unit: true,
    open: true,
    discussion: true,
    revealed: true,
  }
  const order: [ScreenKind, keyof ScreenInputs][] = [
    ['picked', 'picked'],
    ['qa', 'qaShown'],
    ['podium', 'podium'],
    ['ended', 'ended'],
    ['pause', 'paused'],
    ['curated', 'curated'],
    ['clusters', 'clusters'],
    ['scenario', 'scenario'],
    ['compare', 'compare'],
    ['people', 'people'],
    ['stations', 'stations'],
    ['unit', 'unit'],
    ['open', 'open'],
    ['discussion', 'discussion'],
    ['revealed', 'revealed'],
  ]
  it.each(order.map(([kind], i) => [kind, i] as const))('%s wins over everything after it', (kind, i) => {
    const inputs: ScreenInputs = { ...all }
    for (const [, flag] of order.slice(0, i)) inputs[flag] = false
    expect(chooseScreen(inputs)).toBe(kind)
  })

  it('falls back to the lobby', () => expect(chooseScreen({})).toBe('lobby'))

  it.each<[string, ScreenInputs, ScreenKind]>([
    ['open question', { open: true, review: true }, 'revealed'],
    ['people view', { people: true, curated: true, review: true }, 'revealed'],
    ['block and stations', { unit: true, stations: true, review: true }, 'revealed'],
    ['discussion', { discussion: true, review: true }, 'revealed'],
    ['a pause stays in front', { paused: true, open: true, review: true }, 'pause'],
    ['a drawn name stays in front', { picked: true, review: true }, 'picked'],
    ['the end stays in front', { ended: true, review: true }, 'ended'],
  ])('a look-back skips the content screens: %s', (_, inputs, want) => expect(chooseScreen(inputs)).toBe(want))
})

describe('Wi-Fi QR and access path', () => {
  it.each([
    ['a;b', '12345678', 'WIFI:T:WPA;S:a\\;b;P:"12345678";;'],
    ['Gast', '', 'WIFI:T:nopass;S:Gast;;'],
    ['Gast', null, 'WIFI:T:nopass;S:Gast;;'],
    ['x"y', 'p:w,\\', 'WIFI:T:WPA;S:x\\"y;P:p\\:w\\,\\\\;;'],
    ['CAFE', 'geheim', 'WIFI:T:WPA;S:"CAFE";P:geheim;;'],
  ])('%s / %s', (ssid, pass, want) => expect(wifiQrContent(ssid, pass)).toBe(want))

  it.each([
    ['relayed with a room QR', { running: true, relay: true, saalQr: '<svg/>' }, { mode: 'saal', ssid: '', pass: '' }],
    ['relayed without', { running: true, relay: true, saalQr: '' }, { mode: 'relay', ssid: '', pass: '' }],
    [
      'running session',
      { running: true, sessionConn: { mode: 'hotspot', ssid: 'H', pass: 'p' }, prefMode: 'router' },
      { mode: 'hotspot', ssid: 'H', pass: 'p' },
    ],
    ['no session: stored router', { running: false, prefMode: 'router', wlan: { router: { ssid: 'R', pass: 'q' } } }, { mode: 'router', ssid: 'R', pass: 'q' }],
    ['no session: relay has no credentials', { running: false, prefMode: 'relay', wlan: { router: { ssid: 'R' } } }, { mode: 'relay', ssid: '', pass: '' }],
    ['unknown mode', { running: false, prefMode: 'bogus' }, { mode: 'relay', ssid: '', pass: '' }],
  ] as const)('%s', (_, inputs, want) => expect(accessPath(inputs as any)).toEqual(want))

  it.each([
    ['hotspot', 'Hot', '', '', true],
    ['router', '  ', '', '', false],
    ['wifi', 'Lab', 'Lab', '', true],
    ['wifi', 'Lab', 'Other', '', false],
    ['relay', 'Lab', 'Lab', '', false],
    ['saal', 'Lab', 'Lab', '', false],
  ] as const)('a %s QR for "%s" (computer on "%s")', (mode, ssid, current, pass, made) => {
    expect(wifiQrFor({ mode, ssid, pass }, current) !== null).toBe(made)
  })

  it('names the computer network only for wifi and the room', () => {
    expect(shownWifiName('wifi', { status: 'ok', ssid: 'Lab' })).toBe('Lab')
    expect(shownWifiName('saal', { status: 'ok', ssid: 'Lab' })).toBe('Lab')
    expect(shownWifiName('wifi', { status: 'none', ssid: 'Lab' })).toBe('')
    expect(shownWifiName('hotspot', { status: 'ok', ssid: 'Lab' })).toBe('')
  })
})

describe('fit, zoom, focus and parts', () => {
  it.each([
    [1080, 1000, 1],
    [1080, 1200, 0.9],
    [1080, 1300, 0.831],
    [1080, 3000, 0.7],
    [800, 0, 1],
  ])('fit of %i over %i is %d', (win, content, want) => expect(fitFactor(win, content)).toBe(want))

  it.each([
    [1, 1.25],
    [1.75, 2],
    [2, 2.5],
    [3.5, 4],
    [4, 5],
    [19.5, 20],
    [20, 20],
  ])('zoom in from %d to %d', (z, want) => expect(zoomIn(z)).toBe(want))
  it.each([
    [1.25, 1],
    [1, 1],
    [2, 1.75],
    [2.5, 2],
    [4, 3.5],
    [5, 4],
  ])('zoom out from %d to %d', (z, want) => expect(zoomOut(z)).toBe(want))
  it.each([
    [0.3, 1],
    [1.26, 1.25],
    [1.28, 1.3],
    [25, 20],
    [NaN, 1],
  ])('normalises %d to %d', (z, want) => expect(normalizeZoom(z)).toBe(want))

  it.each([
    ['small image is capped at 4', 100, 100, 1920, 1080, 4],
    ['wide table is limited by the width', 1000, 100, 1920, 1080, 1.7664],
    ['tall image is limited by the height', 400, 900, 1920, 1080, 1.056],
  ])('%s', (_, w, h, ww, wh, want) => expect(focusFactor(w, h, ww, wh)).toBeCloseTo(want, 4))

  it.each([
    ['fits', 0, 1000, 1000, { part: 1, parts: 1 }],
    ['overflow of 2 px is one part', 0, 1002, 1000, { part: 1, parts: 1 }],
    ['3 px is two parts', 0, 1003, 1000, { part: 1, parts: 2 }],
    ['top of three', 0, 2500, 1000, { part: 1, parts: 3 }],
    ['middle', 850, 2500, 1000, { part: 2, parts: 3 }],
    ['bottom is the last part', 1500, 2500, 1000, { part: 3, parts: 3 }],
    ['near the bottom but not at it', 1400, 2500, 1000, { part: 2, parts: 3 }],
    ['rounding would give less at the bottom', 1200, 2200, 1000, { part: 3, parts: 3 }],
  ])('%s', (_, top, height, client, want) => expect(scrollParts(top, height, client)).toEqual(want))
})

describe('countdown', () => {
  it.each([
    ['full', 60_000, 0, 0, 60_000, { seconds: 60, fill: 1, warn: false }],
    ['rounds up', 60_000, 49_500, 0, 60_000, { seconds: 11, fill: 0.175, warn: false }],
    ['warns from 10 s', 60_000, 50_000, 0, 60_000, { seconds: 10, fill: 1 / 6, warn: true }],
    ['never below 0', 60_000, 90_000, 0, 60_000, { seconds: 0, fill: 0, warn: true }],
    ['corrects by the backend offset', 60_000, 40_000, 10_000, 60_000, { seconds: 10, fill: 1 / 6, warn: true }],
    ['first seen below a second counts as a second', 500, 0, 0, 200, { seconds: 1, fill: 0.5, warn: true }],
  ])('%s', (_, deadline, now, offset, first, want) => {
    const c = countdown(deadline, now, offset, first)
    expect(c.seconds).toBe(want.seconds)
    expect(c.fill).toBeCloseTo(want.fill, 5)
    expect(c.warn).toBe(want.warn)
  })
})

describe('scale range', () => {
  it.each([
    [{ min: 3, max: 2 }, [1, 5]],
    [{ min: 0, max: 10 }, [0, 10]],
    [{}, [1, 5]],
    [{ min: 2, max: 2 }, [1, 5]],
    [{ min: '1', max: 7 }, [1, 7]],
    [{ min: 1.5, max: 7 }, [1, 7]],
    [{ min: -5000, max: 3 }, [1, 3]],
    [null, [1, 5]],
  ])('%j gives %j', (o, want) => expect(scaleRange(o as any)).toEqual(want))
})

describe('cockpit events on the display state', () => {
  const E = BEAMER_EVENTS
  it.each<[string, string, unknown, Partial<ReturnType<typeof emptyDisplay>>]>([
    ['review set', E.review, { sq_id: 4, title: 'T' }, { review: { sq_id: 4, title: 'T' } as any }],
    ['review null ends it', E.review, null, { review: null }],
    ['solution', E.solution, { show: true }, { showSolution: true }],
    ['curated text', E.answer, { text: 'Hi', index: 0, total: 2 }, { curatedAnswer: { text: 'Hi', index: 0, total: 2 } as any }],
    ['empty curated clears', E.answer, { text: '' }, { curatedAnswer: null }],
    ['clusters without groups clear', E.clusters, { title: 'x' }, { clusterView: null }],
    ['scenario without text clears', E.scenario, { title: 'x' }, { scenario: null }],
    ['scenario', E.scenario, { title: 'S', text: 'Body' }, { scenario: { title: 'S', text: 'Body' } }],
    ['unit task', E.unit, { mode: 'task', sq_id: 9 }, { unitMode: 'task', unitQuestionSq: 9 }],
    ['people all', E.people, { show: true, mode: 'all' }, { groupsView: true, peopleMode: 'all' }],
    ['groups names off', E.groups, { names: false }, { showNames: false, showTasks: true }],
    ['compare null ends it', E.compare, { sq_id: null }, { compare: null }],
    ['fit off', E.fit, { on: false }, { fitContent: false }],
    ['qr top', E.qr, { top: true }, { qrTop: true }],
    ['wifi qr', E.wifiQr, { on: true }, { wifiQrCorner: true }],
    ['plenum', E.plenum, { sq_id: 3, payload: { choice: 'a' } }, { plenumBySq: { '3': { choice: 'a' } } }],
  ])('%s', (_, event, payload, want) => {
    const s = emptyDisplay()
    expect(applyBeamerEvent(s, event, payload)).toBe(true)
    expect(s).toMatchObject(want)
  })

  it('clear ends the extra views but keeps the connection and the switches', () => {
    const s = {
      ...emptyDisplay(),
      review: { sq_id: 1 },
      compare: { sq_id: 2 },
      scenario: { title: '', text: 'x' },
      curatedAnswer: { text: 'a' },
      clusterView: { groups: [] },
      groupsView: true,
      showSolution: true,
      qr: '<svg/>',
      qrTop: true,
    }
    applyBeamerEvent(s, E.clear, undefined)
    expect(s).toMatchObject({
      review: null,
      compare: null,
      scenario: null,
      curatedAnswer: null,
      clusterView: null,
      groupsView: false,
      showSolution: false,
      qr: '<svg/>',
      qrTop: true,
    })
  })

  it('a running question ends the cockpit views but not the look-back', () => {
    const s = { ...emptyDisplay(), review: { sq_id: 1 }, compare: { sq_id: 2 }, groupsView: true, clusterView: { groups: [] } }
    clearForRunning(s)
    expect(s).toMatchObject({ review: { sq_id: 1 }, compare: null, groupsView: false, clusterView: null })
  })

  it('a mirror takes a received state, the solution after the look-back, and ignores junk', () => {
    const s = emptyDisplay()
    const sent = { ...emptyDisplay(), review: { sq_id: 7 }, showSolution: true, qr: '<svg>q</svg>', junk: 1 }
    applyZustand(s, sent)
    expect(s.review).toEqual({ sq_id: 7 })
    expect(s.showSolution).toBe(true)
    expect(s.qr).toBe('<svg>q</svg>')
    expect('junk' in s).toBe(false)
    applyZustand(s, 'nonsense')
    expect(s.review).toEqual({ sq_id: 7 })
    expect(Object.keys(emptyDisplay()).sort()).toEqual([...ZUSTAND_FIELDS].sort())
  })
})

describe('answers on the wall (group comparison, plenary answer)', () => {
  const options = {
    choices: [{ id: 'x' }, { id: 'y' }, { id: 'z' }],
    items: [
      { id: 'a', text_md: 'Erst *das*' },
      { id: 'b', text_md: 'Dann' },
    ],
    categories: [{ id: 'k1', text_md: 'Säuger' }],
  }
  it.each<[string, unknown, string]>([
    ['single choice as its letter', { choice: 'y' }, '**B**'],
    ['several choices sorted', { choices: ['z', 'x'] }, 'A, C'],
    ['an unknown choice keeps its id, escaped', { choice: 'q*' }, '**q\\***'],
    ['an order names its items', { order: ['b', 'a'] }, 'Dann → Erst *das*'],
    ['an unknown item stays as its id', { order: ['b', 'zz'] }, 'Dann → zz'],
    ['a number as the phones write it', { value: 1234.5 }, '1\u00a0234,5'],
    ['a text stays Markdown', { text: 'a *b*' }, 'a *b*'],
    ['terms are text, never Markdown', { words: ['*x*', 'y'] }, '\\*x\\*, y'],
    ['ideas as a list', { ideas: ['eins', 'zwei'] }, '- eins\n- zwei'],
    ['a matching names item and category', { assign: { a: 'k1', b: 'k9' } }, 'Erst *das* → Säuger  \nDann → k9'],
    ['nothing', null, '—'],
    ['an empty answer', {}, '—'],
    ['an empty text', { text: '' }, '—'],
  ])('%s', (_, payload, want) => expect(answerMarkdown(payload, { choiceIds: ['x', 'y', 'z'], options, locale: 'de' })).toBe(want))

  it.each([
    ['de', '$0{,}5 \\cdot g \\cdot t^{2}$'],
    ['en', '$0.5 \\cdot g \\cdot t^{2}$'],
  ])('a formula typed "0,5*g*t^2" is typeset for %s', (locale, want) =>
    expect(answerMarkdown({ text: '0,5*g*t^2' }, { choiceIds: [], options: { variables: ['g', 't'] }, locale })).toBe(want),
  )

  it('takes the choice order from the options when the answer brings no ids', () => {
    expect(answerMarkdown({ choice: 'z' }, { choiceIds: [], options, locale: 'en' })).toBe('**C**')
    expect(answerMarkdown({ value: 1234.5 }, { choiceIds: [], locale: 'en' })).toBe('1\u00a0234.5')
  })

  it.each<[unknown, string[]]>([
    [{ choice: 'a' }, ['a']],
    [{ choices: ['b', 3, 'c'] }, ['b', 'c']],
    [{ text: 'a' }, []],
    [null, []],
  ])('%j marks %j', (payload, want) => expect(markedChoices(payload)).toEqual(want))
})

describe('group, station and block views', () => {
  const snap = {
    participants: [
      { client_id: 'p1', label: 'Ada', connected: true, group: 'Rot' },
      { client_id: 'p2', label: 'Bo', connected: false, group: 'Blau' },
      { client_id: 'p3', label: 'Cy', connected: true, group: null },
    ],
    playlist: [
      { sq_id: 1, title: 'Frage eins', complex_id: null },
      { sq_id: 2, title: 'Teil A', complex_id: 7 },
      { sq_id: 3, title: 'Teil B', complex_id: 7 },
    ],
    complexes: { '7': { title: 'Block', preamble_md: 'Vorspann', i18n: { en: { title: 'Unit', preamble_md: '' } } } },
    group_phase: {
      round: 1,
      rounds_total: 2,
      groups: [
        { slot: 'group-1', name: 'Rot', members: ['Ada', 'Old'], member_ids: ['p1', 'gone'] },
        { slot: 'group-2', name: 'Blau', members: ['Bo'], member_ids: ['p2'] },
      ],
      task_of: { '1': 0 },
      task_groups: { '1': [0, 1], '2': [1], '3': [1] },
    },
    stations: [],
  }

  it('cards name each group, its tasks (a block by its title) and its members with their connection', () => {
    expect(groupCards(snap, 'de')).toEqual([
      {
        name: 'Rot',
        tasks: ['Frage eins'],
        members: [
          { label: 'Ada', connected: true },
          { label: 'Old', connected: false },
        ],
      },
      { name: 'Blau', tasks: ['Frage eins', 'Block'], members: [{ label: 'Bo', connected: false }] },
    ])
    expect(groupCards(snap, 'en')[1].tasks).toEqual(['Frage eins', 'Unit'])
    expect(ungrouped(snap)).toEqual([{ label: 'Cy', connected: true }])
  })

  it('falls back to task_of, and a station counts for the groups it is assigned to', () => {
    const s = { ...snap, group_phase: { ...snap.group_phase, task_groups: undefined }, stations: [{ title: 'Station Nord', slots: ['group-2'], i18n: null }] }
    expect(groupCards(s, 'de').map((c) => c.tasks)).toEqual([['Frage eins'], ['Station Nord']])
  })

  it('stations: groups, title in the language, one box per task filled when every group submitted it', () => {
    const stations = [
      {
        group_name: 'Rot, Blau',
        title: 'Block',
        i18n: { en: { title: 'Unit' } },
        questions: [
          { sq_id: 2, title: 'raw' },
          { sq_id: 9, title: 'Nur hier' },
        ],
        answered: [2],
      },
    ]
    expect(stationRows(stations, snap, 'en')).toEqual([
      {
        groups: 'Rot, Blau',
        title: 'Unit',
        tasks: [
          { sqId: 2, title: 'Teil A', done: true },
          { sqId: 9, title: 'Nur hier', done: false },
        ],
      },
    ])
  })

  it('the block matrix shows the first 14 rows, one mark per task', () => {
    const rows = Array.from({ length: 16 }, (_, i) => ({ label: `P${i}`, connected: i !== 1, answered: i === 0 ? [3] : [] }))
    const m = unitMatrix({ active_unit: { questions: [{ sq_id: 2 }, { sq_id: 3 }] }, unit_matrix: rows })
    expect(m.rows).toHaveLength(14)
    expect(m.more).toBe(2)
    expect(m.rows[0]).toEqual({ label: 'P0', connected: true, marks: [false, true] })
    expect(m.rows[1].connected).toBe(false)
  })

  it.each<[string, unknown, string, { title: string; preamble: string }]>([
    ['own texts', { title: 'T', preamble_md: 'P' }, 'de', { title: 'T', preamble: 'P' }],
    ['translated, blank keeps the base', { title: 'T', preamble_md: 'P', i18n: { en: { title: 'E', preamble_md: ' ' } } }, 'en', { title: 'E', preamble: 'P' }],
    ['nothing', null, 'de', { title: '', preamble: '' }],
  ])('block texts: %s', (_, block, lang, want) => expect(blockTexts(block, lang)).toEqual(want))

  const pair = (status: string) => [
    { sq_id: 4, round: 1, status: 'closed' },
    { sq_id: 5, round: 2, status },
  ]
  it.each<[string, Record<string, unknown>, number | null]>([
    ["the snapshot's", { discussion_sq: 4 }, 4],
    ['a closed first round before its queued second', { closed_standing: { sq_id: 4, round: 1 }, playlist: pair('queued') }, 4],
    ['not once the second round ran', { closed_standing: { sq_id: 4, round: 1 }, playlist: pair('closed') }, null],
    ['not while a question is open', { active: { sq_id: 9 }, closed_standing: { sq_id: 4, round: 1 }, playlist: pair('queued') }, null],
    ['not for an ordinary question', { closed_standing: { sq_id: 5, round: 1 }, playlist: [{ sq_id: 5, round: 1 }] }, null],
  ])('discussion due: %s', (_, snap, want) => expect(discussionSq(snap)).toBe(want))

  it.each<[string, Record<string, unknown>]>([
    ['no group phase', {}],
    ['junk members', { group_phase: { groups: 'x', task_groups: 5 }, participants: 'y', stations: null, unit_matrix: 3 }],
  ])('broken data give empty views: %s', (_, s) => {
    expect(groupCards(s, 'de')).toEqual([])
    expect(stationRows(s.stations, s, 'de')).toEqual([])
    expect(unitMatrix(s)).toEqual({ rows: [], more: 0 })
  })
})

describe('overlay', () => {
  it.each([
    ['MacIntel', '⌘⌥L'],
    ['Linux x86_64', 'Ctrl+Alt+Shift+L'],
    ['Win32', 'Ctrl+Alt+Shift+L'],
  ])('shortcut on %s is %s', (platform, want) => expect(overlayShortcutText(platform)).toBe(want))

  it.each([
    [1312, 1],
    [672, 0.5],
    [100, 0.1],
    [0, 0.1],
  ])('mirror in a panel %i wide is scaled by %d', (w, want) => expect(mirrorScale(w)).toBeCloseTo(want, 5))

  it.each([
    ['a mode that arrives while the state is read wins over it', 'klein', 'klein'],
    ['without an event the state is taken', null, 'gross'],
  ])('%s', async (_, event, want) => {
    let handler: (p: unknown) => void = () => {}
    let answer: (v: unknown) => void = () => {}
    const fake = {
      label: 'overlay',
      native: false,
      listen: async (_e: string, h: (p: unknown) => void) => ((handler = h), () => {}),
      invoke: () => new Promise((r) => (answer = r)),
    } as unknown as Bridge
    setBridge(fake)
    try {
      const o = useOverlay()
      const started = o.start()
      await Promise.resolve()
      await Promise.resolve()
      if (event) handler(event)
      answer({ aktiv: true, modus: 'gross' })
      await started
      expect(o.modus.value).toBe(want)
    } finally {
      setBridge(null)
    }
  })
})
