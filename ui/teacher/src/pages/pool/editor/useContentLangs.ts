// The maintained content languages in fallback order; the first is the base language, the
// reference for answers, grading and ids.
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
  const { locale } = useI18n()
  const langs = computed<ContentLang[]>(() => {
    const list = (Array.isArray(contentLangs.value) ? contentLangs.value : []).filter((l) => l && typeof l.code === 'string' && l.code)
    return (list.length ? list : [{ code: 'de', name: 'Deutsch' }]).map((l) => ({ ...l, name: languageName(l.code, locale.value, l.name) }))
  })
  const base = computed(() => langs.value[0].code)
  const others = computed(() => langs.value.slice(1).map((l) => l.code))
  const langName = (code: string) => langs.value.find((l) => l.code === code)?.name ?? code
  return { langs, base, others, langName }
}
