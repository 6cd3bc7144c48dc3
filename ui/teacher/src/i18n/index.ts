// Interface languages: one message bundle per language, made of the shared texts and the texts
// each page keeps beside itself (files named *.messages.ts exporting { de: {...}, en: {...} }).
import { createI18n } from 'vue-i18n'
import { Lang } from 'quasar'
import quasarEn from 'quasar/lang/en-US.js'
import de from './de'
import en from './en'
import { followPrefs, pref, refreshDefaults } from '../composables/usePrefs'
import { setInterfaceLanguage } from '../prefs/registry'
import { invoke } from '../bridge'

export type Messages = { [key: string]: string | Messages }

const pageBundles = import.meta.glob<{ default: Record<string, Messages> }>('../**/*.messages.ts', { eager: true })

function merge(into: Messages, from: Messages): Messages {
  for (const [k, v] of Object.entries(from)) {
    const cur = into[k]
    if (typeof v === 'object' && typeof cur === 'object') merge(cur, v)
    else into[k] = typeof v === 'object' ? merge({}, v) : v
  }
  return into
}

export function buildBundles(base: Record<string, Messages>, pages: Record<string, Messages>[]): Record<string, Messages> {
  const out: Record<string, Messages> = {}
  for (const [code, msgs] of Object.entries(base)) out[code] = merge({}, msgs)
  for (const page of pages) for (const [code, msgs] of Object.entries(page)) out[code] = merge(out[code] ?? {}, msgs)
  return out
}

export const bundles = buildBundles(
  { de, en },
  Object.values(pageBundles).map((m) => m.default),
)

/** The bundles for the language picker: "de" first, then by code; each names itself. */
export function bundleList(all: Record<string, Messages> = bundles): { code: string; name: string }[] {
  return Object.keys(all)
    .sort((a, b) => (a === 'de' ? -1 : b === 'de' ? 1 : a.localeCompare(b)))
    .map((code) => ({ code, name: String((all[code].meta as Messages | undefined)?.name ?? code) }))
}

/** The interface language: the stored one, else the browser's (whole tag, then its base), else "en". */
export function chooseLocale(stored: string | null | undefined, browser: string, available: string[] = Object.keys(bundles)): string {
  if (stored && available.includes(stored)) return stored
  const lower = (browser || '').toLowerCase()
  if (available.includes(lower)) return lower
  const base = lower.split('-')[0]
  if (available.includes(base)) return base
  return 'en'
}

/** The texts of the beamer and overlay follow the session's question language. */
export function questionLocale(questionLang: string | null | undefined, own: string, available: string[] = Object.keys(bundles)): string {
  if (!questionLang) return own
  const lower = questionLang.toLowerCase()
  if (available.includes(lower)) return lower
  const base = lower.split('-')[0]
  return available.includes(base) ? base : 'en'
}

export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: 'de',
  // Missing texts: English falls back to German, every other language to English, then German.
  fallbackLocale: { en: ['de'], default: ['en', 'de'] },
  messages: bundles as any,
  missingWarn: false,
  fallbackWarn: false,
})

export const t = (key: string, ...args: any[]): string => (i18n.global.t as any)(key, ...args)

const quasarPacks: Record<string, () => Promise<{ default: unknown }>> = {
  de: () => import('quasar/lang/de-DE.js'),
  en: async () => ({ default: quasarEn }),
  it: () => import('quasar/lang/it.js'),
  fr: () => import('quasar/lang/fr.js'),
}

async function loadQuasarPack(locale: string): Promise<void> {
  const load = quasarPacks[locale.split('-')[0]] ?? quasarPacks.en
  try {
    Lang.set((await load()).default as Parameters<typeof Lang.set>[0])
  } catch (e) {
    console.error('Sprachpaket nicht geladen:', e)
  }
}

// Content shown in no language of its own choosing follows the interface language.
const FOLLOWING_INTERFACE = ['content.lang', 'playlists.questionLang']

/** Shows the interface in a language: texts, the component library's pack and the document's lang. */
export async function applyLocale(locale: string): Promise<void> {
  setInterfaceLanguage(locale)
  refreshDefaults(FOLLOWING_INTERFACE)
  ;(i18n.global.locale as any).value = locale
  await loadQuasarPack(locale)
  // After the pack, which sets its own regional tag.
  document.documentElement.lang = locale
}

/** Tells the backend the interface language, so that its messages follow. */
export async function announceLocale(locale: string): Promise<void> {
  try {
    await invoke('ui_locale_set', { locale })
  } catch (e) {
    console.error('ui_locale_set:', e)
  }
}

/** Changing the language (settings page): store it, switch everything, tell the backend. */
export async function changeLocale(locale: string): Promise<void> {
  pref<string | null>('zentavio.locale').value = locale
  await applyLocale(locale)
  await announceLocale(locale)
}

/** Start-up step: choose, apply and announce the language; follows changes of other windows. */
export async function startLocale(): Promise<string> {
  const chosen = () => chooseLocale(pref<string | null>('zentavio.locale').value, navigator.language)
  const locale = chosen()
  await applyLocale(locale)
  void announceLocale(locale)
  // The projector window is loaded once at program start: it takes a language chosen later in the
  // cockpit from there; the window that chose it has told the backend.
  followPrefs(['zentavio.locale'], () => {
    refreshDefaults(FOLLOWING_INTERFACE)
    void applyLocale(chosen())
  })
  return locale
}

export function currentLocale(): string {
  return (i18n.global.locale as any).value
}
