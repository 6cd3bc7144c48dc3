// A question check's finding as the teacher reads it, in the interface language.
import { useI18n } from 'vue-i18n'
import type { Category, Finding } from './checks'

const ICONS: Record<Category, string> = { verraet: 'visibility', handwerk: 'construction', sprache: 'translate', zeitlos: 'schedule', anzeige: 'smartphone' }

export function useFindingText(langName: (code: string) => string) {
  const { t } = useI18n()
  // The parts a translation misses, counted and named.
  function findingText(fd: Finding): string {
    if (fd.key !== 'uebersetzung') return t(`qeditor.check.${fd.key}`, fd.values)
    const counts = new Map<string, number>()
    for (const p of String(fd.values.parts).split(', ')) counts.set(p, (counts.get(p) ?? 0) + 1)
    const parts = [...counts].map(([p, n]) => t(`qeditor.part.${p}`, { n }, n)).join(', ')
    return t('qeditor.check.uebersetzung', { lang: langName(String(fd.values.lang)), parts })
  }
  const categoryIcon = (c: string) => ICONS[c as Category] ?? 'info'
  return { findingText, categoryIcon }
}
