import { describe, it, expect, vi } from 'vitest'
import { bundles, bundleList, buildBundles, chooseLocale, currentLocale, questionLocale, startLocale, i18n } from '../src/i18n'

describe('choosing the interface language', () => {
  it.each([
    ['en', 'de-DE', 'en'],
    ['xx', 'de-AT', 'de'],
    [null, 'de-AT', 'de'],
    [null, 'pt-BR', 'en'],
    [null, 'EN-us', 'en'],
    [null, '', 'en'],
    ['', 'de', 'de'],
  ])('stored %j with browser %j gives %s', (stored, browser, want) => {
    expect(chooseLocale(stored, browser)).toBe(want)
  })

  it('prefers a bundle for the whole tag over its base language', () => {
    expect(chooseLocale(null, 'de-CH', ['de', 'de-ch', 'en'])).toBe('de-ch')
  })

  it.each([
    ['en', 'de', 'en'],
    ['de-AT', 'en', 'de'],
    ['it', 'de', 'en'],
    [null, 'de', 'de'],
  ])('the wall speaks question language %j (own %s) as %s', (q, own, want) => {
    expect(questionLocale(q, own)).toBe(want)
  })
})

describe('bundles', () => {
  it('lists German first and names each language for the picker', () => {
    expect(bundleList()).toEqual([
      { code: 'de', name: 'Deutsch' },
      { code: 'en', name: 'English' },
    ])
    expect(bundleList({ fr: { meta: { name: 'Français' } }, en: {}, de: {} }).map((b) => b.code)).toEqual(['de', 'en', 'fr'])
  })

  it('merges the texts a page keeps beside itself into the shared bundles', () => {
    const merged = buildBundles({ de: { common: { ok: 'OK' } } }, [
      { de: { common: { weiter: 'Weiter' }, pool: { title: 'Themen' } }, en: { pool: { title: 'Topics' } } },
    ])
    expect(merged).toEqual({ de: { common: { ok: 'OK', weiter: 'Weiter' }, pool: { title: 'Themen' } }, en: { pool: { title: 'Topics' } } })
  })

  it('has the same keys in German and English', () => {
    const keys = (m: any, p = ''): string[] => Object.entries(m).flatMap(([k, v]) => (typeof v === 'object' ? keys(v, `${p}${k}.`) : [`${p}${k}`]))
    expect(keys(bundles.en).sort()).toEqual(keys(bundles.de).sort())
  })

  it.each(['de', 'en'])('names every cockpit area in the toolbar as its page heading does (%s)', (locale) => {
    const areas = Object.entries(bundles[locale].area as Record<string, string>)
    expect(areas.length).toBeGreaterThan(0)
    for (const [area, name] of areas) expect(name, area).toBe((bundles[locale] as any)[area]?.title)
  })

  it('carries the page headlines of every cockpit area', () => {
    for (const section of ['start', 'pool', 'pl', 'live', 'conn', 'courses', 'archive', 'manual', 'settings']) {
      expect(typeof (bundles.de as any)[section]?.title, section).toBe('string')
      expect(typeof (bundles.en as any)[section]?.title, section).toBe('string')
    }
  })
})

describe('messages', () => {
  it.each([
    ['de', 0, 'keine Fragen'],
    ['de', 1, 'eine Frage'],
    ['de', 7, '7 Fragen'],
    ['en', 1, 'one question'],
    ['en', 12, '12 questions'],
  ])('plural forms in %s: %i', (locale, n, text) => {
    expect(i18n.global.t('common.questions', n, { locale })).toBe(text)
  })

  it('two-form plurals use the first form for one only', () => {
    expect(i18n.global.t('common.minutes', 1, { locale: 'de' })).toBe('1 Minute')
    expect(i18n.global.t('common.minutes', 0, { locale: 'de' })).toBe('0 Minuten')
    expect(i18n.global.t('common.minutes', 5, { locale: 'en' })).toBe('5 minutes')
  })

  it('fills named placeholders', () => {
    expect(i18n.global.t('notFound.text', { path: '/x' }, { locale: 'de' })).toBe('Die Adresse „/x“ gibt es in ZentaVio nicht.')
    expect(i18n.global.t('print.page', { nr: 3 }, { locale: 'en' })).toBe('Page 3')
  })

  it('falls back from English to German, and from other languages to English, then German', () => {
    const g = i18n.global
    g.mergeLocaleMessage('de', { probe: { a: 'A-de', b: 'B-de' } })
    g.mergeLocaleMessage('en', { probe: { a: 'A-en' } })
    g.mergeLocaleMessage('fr', { probe: {} })
    expect(g.t('probe.b', {}, { locale: 'en' })).toBe('B-de')
    expect(g.t('probe.a', {}, { locale: 'fr' })).toBe('A-en')
    expect(g.t('probe.b', {}, { locale: 'fr' })).toBe('B-de')
  })
})

// The projector window is loaded at program start and never again: it must take a language the
// teacher chooses later in the cockpit, which reaches it as a storage event.
describe('a window loaded before the language was chosen', () => {
  it.each([
    ['en', 'de'],
    ['de', 'en'],
  ])('started in %s, it speaks %s once another window stored it', async (first, later) => {
    localStorage.setItem('zentavio.locale', first)
    window.dispatchEvent(new StorageEvent('storage', { key: 'zentavio.locale', newValue: first }))
    await startLocale()
    await vi.waitFor(() => expect(currentLocale()).toBe(first))
    localStorage.setItem('zentavio.locale', later)
    window.dispatchEvent(new StorageEvent('storage', { key: 'zentavio.locale', newValue: later }))
    await vi.waitFor(() => expect(currentLocale()).toBe(later))
    expect(i18n.global.t('beamer.waiting')).toBe(later === 'de' ? 'Warten auf die Session …' : 'Waiting for the session …')
  })
})
