// The manual's Markdown in the interface language (German or English; every other language reads
// the English one), loaded on first use and passed through the release filter.
import { filterReleased } from '../../freigabe'
import { sectionTitle } from './sections'

const SOURCES: Record<'de' | 'en', () => Promise<{ default: string }>> = {
  de: () => import('../../../../../resources/handbuch-quelle/handbuch-de.md?raw'),
  en: () => import('../../../../../resources/handbuch-quelle/handbuch-en.md?raw'),
}

export const manualLang = (locale: string): 'de' | 'en' => (locale.toLowerCase().split('-')[0] === 'de' ? 'de' : 'en')

const loaded = new Map<string, Promise<string>>()

export function loadManual(locale: string): Promise<string> {
  const lang = manualLang(locale)
  let text = loaded.get(lang)
  if (!text) {
    text = SOURCES[lang]().then((m) => filterReleased(m.default))
    // A failed load is tried again the next time.
    text.catch(() => loaded.delete(lang))
    loaded.set(lang, text)
  }
  return text
}

/** "6.10 – Title" of a cited section, or the bare number while the manual has no such heading. */
export async function citeSection(number: string, locale: string): Promise<string> {
  try {
    return sectionTitle(await loadManual(locale), number) ?? number
  } catch {
    return number
  }
}
