// The maintained content languages in fallback order, and the language content is shown in.

export interface ContentLang {
  code: string
  name: string
}

export function addLang(list: readonly ContentLang[], code: string, name: string): ContentLang[] {
  const c = code.trim().toLowerCase()
  if (!c || list.some((l) => l.code === c)) return [...list]
  return [...list, { code: c, name: name.trim() || c }]
}

/** The last language cannot go; removing the shown one shows the first that is left. */
export function removeLang(list: readonly ContentLang[], code: string, shown: string): { list: ContentLang[]; shown: string } {
  if (list.length <= 1 || !list.some((l) => l.code === code)) return { list: [...list], shown }
  const rest = list.filter((l) => l.code !== code)
  return { list: rest, shown: shown === code || !rest.some((l) => l.code === shown) ? rest[0].code : shown }
}

export function moveLang(list: readonly ContentLang[], code: string, by: number): ContentLang[] {
  const out = [...list]
  const i = out.findIndex((l) => l.code === code)
  const j = i + by
  if (i < 0 || j < 0 || j >= out.length) return out
  ;[out[i], out[j]] = [out[j], out[i]]
  return out
}
