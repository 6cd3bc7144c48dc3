// The wall's texts in the question language, which may differ from the cockpit's own.
import { useI18n } from 'vue-i18n'

export function useWallText(lang: () => string | undefined) {
  const { t } = useI18n()
  const tr = (key: string, named: Record<string, unknown> = {}) => t(key, named, { locale: lang() })
  const tc = (key: string, n: number) => t(key, { n }, { plural: n, locale: lang() })
  return { tr, tc }
}
