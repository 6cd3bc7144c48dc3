// The maintained content languages in fallback order; the first is the base language, the
// reference for answers, grading and ids.
import { computed } from 'vue'
import { pref } from '../../../composables/usePrefs'

export interface ContentLang {
  code: string
  name: string
}

export function useContentLangs() {
  const contentLangs = pref<ContentLang[]>('content.langs')
  const langs = computed<ContentLang[]>(() => {
    const list = (Array.isArray(contentLangs.value) ? contentLangs.value : []).filter((l) => l && typeof l.code === 'string' && l.code)
    return list.length ? list : [{ code: 'de', name: 'Deutsch' }]
  })
  const base = computed(() => langs.value[0].code)
  const others = computed(() => langs.value.slice(1).map((l) => l.code))
  const langName = (code: string) => langs.value.find((l) => l.code === code)?.name ?? code
  return { langs, base, others, langName }
}
