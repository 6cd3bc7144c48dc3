// The maintained content languages in fallback order; the first is the base language, the
// reference for answers, grading and ids. The main language is the one the teacher works in: the
// content language when it is maintained (it follows the interface until one is chosen), else the base.
import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { pref } from '../../../composables/usePrefs'
import { languageName } from '../../../render/languageName'

export interface ContentLang {
  code: string
  name: string
}

export function useContentLangs() {
  const contentLangs = pref<ContentLang[]>('content.langs')
  const contentLang = pref<string>('content.lang')
  const { locale } = useI18n()
  const langs = computed<ContentLang[]>(() => {
    const list = (Array.isArray(contentLangs.value) ? contentLangs.value : []).filter((l) => l && typeof l.code === 'string' && l.code)
    return (list.length ? list : [{ code: 'de', name: 'Deutsch' }]).map((l) => ({ ...l, name: languageName(l.code, locale.value, l.name) }))
  })
  const base = computed(() => langs.value[0].code)
  const others = computed(() => langs.value.slice(1).map((l) => l.code))
  const main = computed(() => (langs.value.some((l) => l.code === contentLang.value) ? contentLang.value : base.value))
  /** The languages with the main one first, as dialogs ask for them. */
  const mainFirst = computed(() => [...langs.value.filter((l) => l.code === main.value), ...langs.value.filter((l) => l.code !== main.value)])
  const langName = (code: string) => langs.value.find((l) => l.code === code)?.name ?? code
  return { langs, base, others, main, mainFirst, langName }
}
