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
import { groupAnswerMarkdown } from '../src/beamer/groupAnswer'
import { overlayShortcutText } from '../src/composables/useOverlay'
import { mirrorScale } from '../src/pages/overlay/mirror'

describe('screen choice', () => {
  const all: ScreenInputs = {
    picked: true, qaShown: true, podium: true, ended: true, paused: true, curated: true, clusters: true, scenario: true,
    compare: true, people: true, stations: true, unit: true, open: true, discussion: true, revealed: true,
  }
  const order: [ScreenKind, keyof ScreenInputs][] = [
    ['picked', 'picked'], ['qa', 'qaShown'], ['podium', 'podium'], ['ended', 'ended'], ['pause', 'paused'],
    ['curated', 'curated'], ['clusters', 'clusters'], ['scenario', 'scenario'], ['compare', 'compare'], ['people', 'people'],
    ['stations', 'stations'], ['unit', 'unit'], ['open', 'open'], ['discussion', 'discussion'], ['revealed', 'revealed'],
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
    ['running session', { running: true, sessionConn: { mode: 'hotspot', ssid: 'H', pass: 'p' }, prefMode: 'router' }, { mode: 'hotspot', ssid: 'H', pass: 'p' }],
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
    [1, 1.25], [1.75, 2], [2, 2.5], [3.5, 4], [4, 5], [19.5, 20], [20, 20],
  ])('zoom in from %d to %d', (z, want) => expect(zoomIn(z)).toBe(want))
  it.each([
    [1.25, 1], [1, 1], [2, 1.75], [2.5, 2], [4, 3.5], [5, 4],
  ])('zoom out from %d to %d', (z, want) => expect(zoomOut(z)).toBe(want))
  it.each([
    [0.3, 1], [1.26, 1.25], [1.28, 1.3], [25, 20], [NaN, 1],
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
    const s = { ...emptyDisplay(), review: { sq_id: 1 }, compare: { sq_id: 2 }, scenario: { title: '', text: 'x' }, curatedAnswer: { text: 'a' }, clusterView: { groups: [] }, groupsView: true, showSolution: true, qr: '<svg/>', qrTop: true }
    applyBeamerEvent(s, E.clear, undefined)
    expect(s).toMatchObject({ review: null, compare: null, scenario: null, curatedAnswer: null, clusterView: null, groupsView: false, showSolution: false, qr: '<svg/>', qrTop: true })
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

describe('group answers for the comparison', () => {
  const ids = ['x', 'y', 'z']
  it.each([
    [{ choice: 'y' }, '**B**'],
    [{ choices: ['z', 'x'] }, 'A, C'],
    [{ order: ['b', 'a'] }, 'b → a'],
    [{ value: 1234.5 }, '1.234,5'],
    [{ text: 'a *b*' }, 'a *b*'],
    [null, '—'],
    [{}, '—'],
  ])('%j', (payload, want) => expect(groupAnswerMarkdown(payload, ids, 'de')).toBe(want))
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
})
