import { describe, it, expect } from 'vitest'
import { rememberNetwork } from '../src/composables/useConnectionMode'
import { newsUrl } from '../src/composables/useUpdateCheck'
import { withArea, record, useNotifyLog, LOG_LIMIT } from '../src/composables/useNotifyLog'
import { changeGate, viewWithDefaults } from '../src/beamer/protocol'
import { clampOffset } from '../src/startup/dialogs'
import { placeTip } from '../src/startup/truncationTip'
import { isExternal } from '../src/startup/links'
import { questionBlock } from '../src/composables/useQuestionPrint'
import { proposedFileName, takeQueuedFile } from '../src/composables/useZvx'

describe('remembered networks', () => {
  it('moves a network used again to the end', () => {
    expect(Object.keys(rememberNetwork({ a: '1', b: '2', c: '3' }, 'a', 'neu'))).toEqual(['b', 'c', 'a'])
    expect(rememberNetwork({ a: '1' }, 'a', 'neu')).toEqual({ a: 'neu' })
  })
  it('drops the oldest when a 31st network comes', () => {
    let h: Record<string, string> = {}
    for (let i = 1; i <= 31; i++) h = rememberNetwork(h, `net${i}`, `p${i}`)
    const names = Object.keys(h)
    expect(names).toHaveLength(30)
    expect(names[0]).toBe('net2')
    expect(names[29]).toBe('net31')
  })
})

describe('update news address', () => {
  const news = { de: 'https://x/de', en: 'https://x/en', fr: 'https://x/fr' }
  it.each([
    ['fr-CA', 'https://x/fr'],
    ['IT', 'https://x/en'],
    ['de', 'https://x/de'],
  ])('%s reads %s', (loc, url) => expect(newsUrl(news, loc)).toBe(url))
  it('falls back to German, then the first entry, then none', () => {
    expect(newsUrl({ de: 'd', es: 'e' }, 'it')).toBe('d')
    expect(newsUrl({ es: 'e' }, 'it')).toBe('e')
    expect(newsUrl({}, 'it')).toBeNull()
    expect(newsUrl(null, 'it')).toBeNull()
  })
})

describe('notification log', () => {
  it.each([
    ['Gespeichert', 'Kurse', 'Kurse: Gespeichert'],
    ['Kurse: Gespeichert', 'Kurse', 'Kurse: Gespeichert'],
    ['Gespeichert', null, 'Gespeichert'],
  ])('%j in area %j', (msg, area, out) => expect(withArea(msg, area)).toBe(out))

  it('keeps the newest 200 entries first and counts unseen errors', () => {
    const log = useNotifyLog()
    log.clear()
    record('negative', 'alt')
    log.markSeen()
    for (let i = 0; i < 205; i++) record(i % 2 ? 'negative' : 'positive', `m${i}`, i)
    expect(log.entries).toHaveLength(LOG_LIMIT)
    expect(log.entries[0].message).toBe('m204')
    expect(log.unseenErrors.value).toBe(102)
    log.markSeen()
    expect(log.unseenErrors.value).toBe(0)
  })
})

describe('beamer protocol helpers', () => {
  it('reports a view only when it changed as a whole', () => {
    const gate = changeGate<object>()
    expect(gate({ part: 1, parts: 2 })).toBe(true)
    expect(gate({ part: 1, parts: 2 })).toBe(false)
    expect(gate({ part: 2, parts: 2 })).toBe(true)
  })
  it('fills what the beamer did not report', () => {
    expect(viewWithDefaults({ zoom: 2 })).toMatchObject({ part: 1, parts: 1, zoom: 2, w: 1920, h: 1080 })
  })
})

describe('dialog dragging', () => {
  const rect = { left: 100, top: 100, width: 400, height: 300 }
  const view = { w: 1000, h: 800 }
  it.each([
    [
      { x: 50, y: 20 },
      { x: 50, y: 20 },
    ],
    [
      { x: 5000, y: 0 },
      { x: 840, y: 0 },
    ],
    [
      { x: -5000, y: 0 },
      { x: -440, y: 0 },
    ],
    [
      { x: 0, y: -500 },
      { x: 0, y: -100 },
    ],
    [
      { x: 0, y: 5000 },
      { x: 0, y: 640 },
    ],
  ])('offset %j is clamped to %j', (wanted, got) => expect(clampOffset(rect, { x: 0, y: 0 }, wanted, view)).toEqual(got))
})

describe('truncation tooltip placement', () => {
  const view = { w: 800, h: 600 }
  const anchor = (top: number, left = 10) => ({ top, bottom: top + 20, left, right: left + 100, width: 100, height: 20 }) as DOMRect
  it('goes 6 px below, or above when another tip is shown or it would not fit', () => {
    expect(placeTip(anchor(100), { width: 200, height: 30 }, view, false)).toEqual({ top: 126, left: 10 })
    expect(placeTip(anchor(100), { width: 200, height: 30 }, view, true)).toEqual({ top: 64, left: 10 })
    expect(placeTip(anchor(560), { width: 200, height: 30 }, view, false)).toEqual({ top: 524, left: 10 })
  })
  it('stays 4 px inside the window', () => {
    expect(placeTip(anchor(2, 750), { width: 200, height: 30 }, view, true)).toEqual({ top: 4, left: 596 })
  })
})

describe('external links', () => {
  it.each([
    ['https://example.org', true],
    ['HTTP://example.org', true],
    ['mailto:a@b.de', true],
    ['http://127.0.0.1:5000/#/cockpit', false],
    ['#/cockpit/pool', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
  ])('%s leaves through the shell: %s', (href, ext) => expect(isExternal(href, 'http://127.0.0.1:5000')).toBe(ext))
})

describe('question print blocks', () => {
  const q = {
    id: 1,
    qtype: 'mc_single',
    title: 'Farbe?',
    body_md: 'Welche?',
    options_json: '{"choices":[{"id":"c1","text_md":"Rot"},{"id":"c2","text_md":"Blau"}],"correct":["c2"]}',
    solution_md: 'Blau',
    scenario_title: null,
    scenario_body_md: null,
  }
  it('letters the options and marks the correct ones only with solutions', () => {
    const plain = questionBlock(q, 3, false)
    expect(plain).toContain('<h3>3. Farbe?</h3>')
    expect(plain).toContain('<strong>A</strong> Rot')
    expect(plain).not.toContain('zv-druck-richtig')
    expect(plain).not.toContain('zv-druck-loesung')
    const solved = questionBlock(q, 3, true)
    expect(solved).toContain('<li class="zv-druck-richtig"><strong>B</strong> Blau</li>')
    expect(solved).toContain('zv-druck-loesung')
  })
  it('draws cloze gaps blank or solved', () => {
    const c = { ...q, qtype: 'cloze', body_md: 'Die {{Seine}} fließt', options_json: null }
    expect(questionBlock(c, 1, false)).toContain('zv-luecke"')
    expect(questionBlock(c, 1, true)).toContain('>Seine</span>')
  })
})

describe('exchange files', () => {
  const day = new Date(2026, 2, 31)
  it.each([
    ['Physik: Optik/Linsen', 'ZentaVio_Physik- Optik-Linsen_2026-03-31.zvx'],
    ['  a\\b*c?d"e<f>g|h  ', 'ZentaVio_a-b-c-d-e-f-g-h_2026-03-31.zvx'],
    ['viel   \t Raum', 'ZentaVio_viel Raum_2026-03-31.zvx'],
    ['', 'ZentaVio_Export_2026-03-31.zvx'],
    ['x'.repeat(70), `ZentaVio_${'x'.repeat(60)}_2026-03-31.zvx`],
  ])('%j proposes %s', (name, file) => expect(proposedFileName(name, day)).toBe(file))

  it('hands queued files out oldest first', () => {
    window.__zvxDateien = ['/a.zvx', '/b.zvx']
    expect([takeQueuedFile(), takeQueuedFile(), takeQueuedFile()]).toEqual(['/a.zvx', '/b.zvx', null])
  })
})
