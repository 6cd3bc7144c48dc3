import { describe, it, expect, beforeEach } from 'vitest'
import { effectScope, nextTick } from 'vue'
import { decode, encode, defaultOf, entry, prefKeys } from '../src/prefs/registry'
import {
  pref,
  refreshDefaults,
  reloadPref,
  resetPrefs,
  forgetPrefs,
  readStored,
  surveyWithoutReveal,
  setSurveyWithoutReveal,
} from '../src/composables/usePrefs'

beforeEach(() => {
  localStorage.clear()
  forgetPrefs()
})

describe('registry', () => {
  it('holds 109 keys in 20 groups, each with a note and valid defaults', () => {
    const keys = prefKeys()
    expect(keys).toHaveLength(109)
    expect(new Set(keys.map((k) => k.split('.')[0])).size).toBe(20)
    for (const k of keys) {
      const e = entry(k)
      expect(e.note, k).not.toBe('')
      const d = defaultOf(k)
      if (e.allowed && d !== null) expect(e.allowed, k).toContain(d)
    }
    expect(keys).toContain('stats.times.plan.hiddenCols')
    expect(keys).toContain('stats.questions-never.sort')
    expect(keys).toContain('participants.hiddenCols.v2')
  })

  it('refuses unknown keys with the German message', () => {
    expect(() => entry('pool.nope')).toThrow('usePrefs: unbekannter Schlüssel „pool.nope“')
    expect(() => pref('nope')).toThrow('usePrefs: unbekannter Schlüssel „nope“')
  })
})

describe('decoding stored text', () => {
  it.each([
    ['update.intervalHours', '0', 0],
    ['update.intervalHours', 'abc', 24],
    ['update.intervalHours', '', 24],
    ['update.intervalHours', '48', 48],
    ['live.treeWidth', '2.5', 2.5],
    ['archive.selectedId', 'x', null],
    ['archive.tab', 'foo', 'overview'],
    ['archive.tab', 'patterns', 'patterns'],
    ['archive.tab', '', 'overview'],
    ['zentavio.locale', '', null],
    ['zentavio.locale', 'fr', 'fr'],
    ['playlists.joinMode', 'named', 'named'],
    ['ui.experte', '1', true],
    ['ui.experte', '0', false],
    ['hinweis.pool', 'true', true],
    ['hinweis.pool', '0', false],
    ['conn.wlan.wifi', '{"ssid":"Hörsaal","pass":""}', { ssid: 'Hörsaal', pass: '' }],
    ['conn.wlan.wifi', 'null', null],
    ['conn.verified', 'null', {}],
    ['conn.verified', '{broken', {}],
    ['pool.hiddenCols', '["a","b"]', ['a', 'b']],
  ])('%s from %j reads %j', (key, text, value) => {
    expect(decode(key, text)).toEqual(value)
  })

  it('yields the default for a missing key', () => {
    expect(decode('session.prios', null)).toBe('123')
    expect(decode('content.langs', null)).toEqual([
      { code: 'de', name: 'Deutsch' },
      { code: 'en', name: 'English' },
    ])
  })

  it('copies object defaults instead of sharing them', () => {
    const a = defaultOf('conn.wlan.history') as Record<string, string>
    a.x = 'y'
    expect(defaultOf('conn.wlan.history')).toEqual({})
  })

  it('picks the sample language from the browser language', () => {
    const spec = Object.getOwnPropertyDescriptor(window.navigator, 'language')
    for (const [lang, want] of [
      ['de-AT', 'de'],
      ['en-GB', 'en'],
      ['fr', 'en'],
    ]) {
      Object.defineProperty(window.navigator, 'language', { value: lang, configurable: true })
      expect(defaultOf('samples.lang')).toBe(want)
    }
    if (spec) Object.defineProperty(window.navigator, 'language', spec)
    else delete (window.navigator as any).language
  })
})

describe('the content language before one is chosen', () => {
  const withBrowser = (lang: string, run: () => void) => {
    const spec = Object.getOwnPropertyDescriptor(window.navigator, 'language')
    Object.defineProperty(window.navigator, 'language', { value: lang, configurable: true })
    try {
      run()
    } finally {
      if (spec) Object.defineProperty(window.navigator, 'language', spec)
      else delete (window.navigator as any).language
    }
  }

  it.each([
    // browser, stored interface language, stored content languages, content language shown
    ['en-US', null, null, 'en'],
    ['de-DE', null, null, 'de'],
    ['de-DE', 'en', null, 'en'],
    ['en-US', 'de', null, 'de'],
    ['fr-FR', null, null, 'de'],
    ['en-US', null, '[{"code":"fr","name":"Français"},{"code":"en","name":"English"}]', 'en'],
    ['it-IT', 'it', '[{"code":"fr","name":"Français"},{"code":"de","name":"Deutsch"}]', 'fr'],
  ])('browser %s, interface %s, maintained %s: %s', (browser, iface, langs, want) => {
    if (iface) localStorage.setItem('zentavio.locale', iface)
    if (langs) localStorage.setItem('content.langs', langs)
    withBrowser(browser, () => {
      expect(pref('content.lang').value).toBe(want)
      expect(pref('playlists.questionLang').value).toBe(want)
    })
  })

  it('follows a change of the interface language until a content language is stored, then keeps it', () => {
    withBrowser('de-DE', () => {
      expect(pref('content.lang').value).toBe('de')
      localStorage.setItem('zentavio.locale', 'en')
      refreshDefaults(['content.lang'])
      expect(pref('content.lang').value).toBe('en')
      expect(localStorage.getItem('content.lang')).toBeNull()
      pref('content.lang').value = 'de'
      localStorage.setItem('zentavio.locale', 'en')
      refreshDefaults(['content.lang'])
      expect(pref('content.lang').value).toBe('de')
    })
  })
})

describe('encoding', () => {
  it.each([
    ['ui.experte', true, '1'],
    ['ui.experte', false, '0'],
    ['update.intervalHours', 168, '168'],
    ['archive.tab', 'times', 'times'],
    ['pool.colWidths', { title: 200 }, '{"title":200}'],
    ['pool.colWidths', null, null],
    ['archive.selectedId', undefined, null],
  ])('%s %j is stored as %j', (key, value, text) => {
    expect(encode(key, value)).toBe(text)
  })
})

describe('shared values', () => {
  it('writes every change through at once, also deep changes of json values', async () => {
    const tab = pref<string>('archive.tab')
    expect(pref('archive.tab')).toBe(tab)
    tab.value = 'courses'
    expect(localStorage.getItem('archive.tab')).toBe('courses')
    const verified = pref<Record<string, string>>('conn.verified')
    verified.value.relay = '2026-03-31 10:00'
    await nextTick()
    expect(JSON.parse(localStorage.getItem('conn.verified')!)).toEqual({ relay: '2026-03-31 10:00' })
    pref('archive.selectedId').value = null
    expect(localStorage.getItem('archive.selectedId')).toBeNull()
  })

  it('keeps writing a value through after the page that first asked for it is gone', async () => {
    // One page asks first and closes; the settings page changes the value afterwards.
    const scope = effectScope()
    const first = scope.run(() => pref<string>('archive.tab'))!
    scope.stop()
    const onSettings = pref<string>('archive.tab')
    expect(onSettings).toBe(first)
    onSettings.value = 'courses'
    expect(localStorage.getItem('archive.tab')).toBe('courses')
    const verified = effectScope().run(() => pref<Record<string, string>>('conn.verified'))!
    verified.value.relay = '2026-12-28 15:00'
    await nextTick()
    expect(JSON.parse(localStorage.getItem('conn.verified')!)).toEqual({ relay: '2026-12-28 15:00' })
  })

  it('reloads a key changed by another window without writing it back', () => {
    const theme = pref<string>('zentavio.theme')
    expect(theme.value).toBe('light')
    localStorage.setItem('zentavio.theme', 'nonsense')
    reloadPref('zentavio.theme')
    expect(theme.value).toBe('light')
    expect(localStorage.getItem('zentavio.theme')).toBe('nonsense')
    localStorage.setItem('zentavio.theme', 'dark')
    reloadPref('zentavio.theme')
    expect(theme.value).toBe('dark')
  })

  it('resets everything but the kept keys to defaults and removes them from storage', () => {
    const keep = (k: string) => k.startsWith('conn.') || k === 'zentavio.locale'
    pref('conn.mode').value = 'hotspot'
    pref('conn.wlan.hotspot').value = { ssid: 'ZV', pass: 'geheim12' }
    pref('zentavio.locale').value = 'en'
    pref('zentavio.theme').value = 'dark'
    pref('pool.colWidths').value = { a: 1 }
    resetPrefs(keep)
    expect(pref('conn.mode').value).toBe('hotspot')
    expect(readStored('conn.wlan.hotspot')).toEqual({ ssid: 'ZV', pass: 'geheim12' })
    expect(pref('zentavio.locale').value).toBe('en')
    expect(pref('zentavio.theme').value).toBe('light')
    expect(pref('pool.colWidths').value).toBeNull()
    expect(localStorage.getItem('zentavio.theme')).toBeNull()
    expect(localStorage.getItem('pool.colWidths')).toBeNull()
  })
})

describe('survey sessions', () => {
  it('keeps the plain per-session key outside the registry and untouched by a reset', () => {
    setSurveyWithoutReveal(42, true)
    expect(localStorage.getItem('session.ohneAufloesung.42')).toBe('1')
    resetPrefs()
    expect(surveyWithoutReveal(42)).toBe(true)
    expect(surveyWithoutReveal(43)).toBe(false)
    setSurveyWithoutReveal(42, false)
    expect(surveyWithoutReveal(42)).toBe(false)
  })
})
