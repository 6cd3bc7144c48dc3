// The language versions of a scenario: its title and text per maintained language, read from and
// written back into the stored i18n_json without touching the other languages' versions.

export interface ScenarioTexts {
  title: string
  body: string
}

type Obj = Record<string, unknown>

function parseObject(v: unknown): Obj {
  try {
    const x = typeof v === 'string' ? JSON.parse(v) : v
    return x && typeof x === 'object' && !Array.isArray(x) ? (x as Obj) : {}
  } catch {
    return {}
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')

/** The texts of each given language; empty ones where the stored versions have none. */
export function scenarioTranslations(i18nJson: unknown, langs: string[]): Record<string, ScenarioTexts> {
  const stored = parseObject(i18nJson)
  return Object.fromEntries(
    langs.map((lang) => {
      const v = parseObject(stored[lang])
      return [lang, { title: text(v.title), body: text(v.body_md) }]
    }),
  )
}

/**
 * The i18n_json to store: the edited languages with their title trimmed, a language left blank
 * dropped, every other stored language kept as it was.
 */
export function scenarioI18n(i18nJson: unknown, edited: Record<string, ScenarioTexts>): string {
  const out: Obj = { ...parseObject(i18nJson) }
  for (const [lang, texts] of Object.entries(edited)) {
    const title = texts.title.trim()
    if (!title && !texts.body.trim()) delete out[lang]
    else out[lang] = { ...parseObject(out[lang]), title, body_md: texts.body }
  }
  return JSON.stringify(out)
}
