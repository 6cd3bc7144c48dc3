import { describe, it, expect, beforeEach } from 'vitest'
import { keptOnReset } from '../src/pages/settings/resetFilter'
import { addLang, moveLang, removeLang } from '../src/pages/settings/contentLangs'
import { choiceFrom, type ApiStatus } from '../src/pages/settings/apiChoice'
import { sizeText } from '../src/pages/settings/sizes'
import { forgetPrefs, pref, resetPrefs } from '../src/composables/usePrefs'
import { prefKeys } from '../src/prefs/registry'

describe('reset to the default settings', () => {
  beforeEach(() => {
    localStorage.clear()
    forgetPrefs()
  })

  it('keeps exactly the connection, content, raw-export, update and sample keys and five single keys', () => {
    const kept = prefKeys().filter(keptOnReset).sort()
    expect(kept).toEqual(
      [
        ...prefKeys().filter((k) => ['conn.', 'content.', 'archive.raw', 'update.', 'samples.'].some((p) => k.startsWith(p))),
        'zentavio.locale',
        'ui.experte',
        'ui.modusHinweisGesehen',
        'onboarding.done',
        'archive.anonymizeDefault',
      ].sort(),
    )
    expect(kept).toContain('archive.rawRundung')
    expect(kept).not.toContain('archive.tab')
    expect(kept).not.toContain('archive.analysisDefault')
  })

  it('resets theme and widths, leaves the connection and keys outside the registry alone', () => {
    localStorage.setItem('conn.mode', 'hotspot')
    localStorage.setItem('conn.wlan.hotspot', '{"ssid":"Saal","pass":"geheim"}')
    localStorage.setItem('zentavio.theme', 'dark')
    localStorage.setItem('courses.colWidths', '{"name":300}')
    localStorage.setItem('ui.experte', '1')
    localStorage.setItem('session.ohneAufloesung.7', '1')
    expect(pref('zentavio.theme').value).toBe('dark')
    resetPrefs(keptOnReset)
    expect(pref('zentavio.theme').value).toBe('light')
    expect(localStorage.getItem('zentavio.theme')).toBeNull()
    expect(localStorage.getItem('courses.colWidths')).toBeNull()
    expect(pref('conn.mode').value).toBe('hotspot')
    expect(pref('conn.wlan.hotspot').value).toEqual({ ssid: 'Saal', pass: 'geheim' })
    expect(pref('ui.experte').value).toBe(true)
    expect(localStorage.getItem('session.ohneAufloesung.7')).toBe('1')
  })
})

describe('content languages', () => {
  const de = { code: 'de', name: 'Deutsch' }
  const en = { code: 'en', name: 'English' }
  it.each([
    ['adds a new code in lower case', addLang([de], ' FR ', 'Français'), [de, { code: 'fr', name: 'Français' }]],
    ['names a language by its code without a name', addLang([de], 'it', ''), [de, { code: 'it', name: 'it' }]],
    ['adds no code twice', addLang([de, en], 'en', 'Englisch'), [de, en]],
    ['moves a language forward', moveLang([de, en], 'en', -1), [en, de]],
    ['moves nothing past the end', moveLang([de, en], 'en', 1), [de, en]],
  ])('%s', (_, got, want) => expect(got).toEqual(want))

  it.each([
    ['keeps the last language', [de], 'de', 'de', [de], 'de'],
    ['moves the shown language to the first left', [de, en], 'en', 'en', [de], 'de'],
    ['keeps another shown language', [de, en, { code: 'fr', name: 'F' }], 'de', 'fr', [en, { code: 'fr', name: 'F' }], 'fr'],
    ['ignores an unknown code', [de, en], 'xx', 'de', [de, en], 'de'],
  ])('%s', (_, list, code, shown, wantList, wantShown) => expect(removeLang(list, code, shown)).toEqual({ list: wantList, shown: wantShown }))
})

describe('HTTP API choice', () => {
  const status: ApiStatus = {
    gesperrt: false,
    aktiv: false,
    im_netz: true,
    laeuft: false,
    adressen: [],
    hat_schluessel: true,
    gueltig_bis: 1,
    abgelaufen: false,
    anonym: false,
    nutzer_anonym: true,
    beispiele: true,
    mindestgroesse: true,
    rundung: 'tag',
    abrufe: 3,
    letzter_zugriff: null,
    fehler: null,
  }
  it('sends every member of the status with the one change', () => {
    expect(choiceFrom(status, { aktiv: true })).toEqual({
      aktiv: true,
      im_netz: true,
      anonym: false,
      nutzer_anonym: true,
      beispiele: true,
      mindestgroesse: true,
      rundung: 'tag',
    })
  })
})

describe('file sizes', () => {
  it.each([
    [0, 'en', '0 B'],
    [1536, 'en', '1.5 KB'],
    [1536, 'de', '1,5 KB'],
    [5 * 1024 * 1024, 'de', '5 MB'],
  ])('%d bytes in %s', (n, loc, out) => expect(sizeText(n, loc)).toBe(out))
})
