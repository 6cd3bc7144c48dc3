// The course form: the fields the dialog edits and the arguments of course_create / course_update.
import { parseJson } from '../pool/types'

export interface Course {
  id: number
  name: string
  semester: string
  description: string
  purge_after: string | null
  is_sample: boolean
  participant_count: number
  archived: boolean
  i18n_json: string
}

export type Variants = Record<string, { name?: string; description?: string }>

export interface CourseForm {
  name: string
  semester: string
  description: string
  purgeAfter: string
  variants: Variants
}

export function formOf(c: Course | null, langs: readonly string[]): CourseForm {
  const stored = parseJson<Variants>(c?.i18n_json, {})
  const variants: Variants = {}
  for (const l of langs) variants[l] = { name: stored[l]?.name ?? '', description: stored[l]?.description ?? '' }
  return { name: c?.name ?? '', semester: c?.semester ?? '', description: c?.description ?? '', purgeAfter: c?.purge_after ?? '', variants }
}

/** Variants with text only; languages the form does not show keep what they had. */
export function variantsJson(form: CourseForm, stored: string | null | undefined): string {
  const out: Variants = { ...parseJson<Variants>(stored, {}) }
  for (const [lang, v] of Object.entries(form.variants)) {
    const entry: { name?: string; description?: string } = {}
    if (v.name?.trim()) entry.name = v.name.trim()
    if (v.description?.trim()) entry.description = v.description.trim()
    if (Object.keys(entry).length) out[lang] = entry
    else delete out[lang]
  }
  return JSON.stringify(out)
}

export function courseArgs(form: CourseForm, stored?: string | null) {
  return {
    name: form.name,
    semester: form.semester,
    description: form.description,
    purgeAfter: form.purgeAfter.trim() === '' ? null : form.purgeAfter.trim(),
    i18nJson: variantsJson(form, stored),
  }
}
