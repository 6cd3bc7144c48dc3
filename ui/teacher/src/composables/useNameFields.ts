// The name fields of a topic or playlist dialog. The first field is the content language the
// teacher works in (it follows the interface until one is chosen), the others are the further
// maintained languages. The base language's text is the stored `name`, every other language's
// text its `i18n[code].name`, so an English name typed on an English desk is kept as English.
import { computed, reactive } from 'vue'
import { useContentLangs } from '../pages/pool/editor/useContentLangs'

export interface NamedValue {
  name: string
  i18n: Record<string, any>
}

export function useNameFields(start: NamedValue) {
  const { langs, base, main, mainFirst: fields } = useContentLangs()
  const texts = reactive<Record<string, string>>({})
  for (const l of langs.value) texts[l.code] = String(l.code === base.value ? (start.name ?? '') : (start.i18n?.[l.code]?.name ?? ''))
  const valid = computed(() => !!(texts[main.value] ?? '').trim())

  /** The stored form; without a base text the row is named by the main language's text. */
  function result(): NamedValue {
    const i18n: Record<string, any> = { ...(start.i18n ?? {}) }
    for (const l of langs.value) {
      if (l.code === base.value) continue
      const v = (texts[l.code] ?? '').trim()
      if (v) i18n[l.code] = { ...(i18n[l.code] ?? {}), name: v }
      else if (i18n[l.code]) {
        const { name: _drop, ...rest } = i18n[l.code]
        if (Object.keys(rest).length) i18n[l.code] = rest
        else delete i18n[l.code]
      }
    }
    const name = (texts[base.value] ?? '').trim() || (texts[main.value] ?? '').trim()
    return { name, i18n }
  }
  return { fields, main, texts, valid, result }
}
