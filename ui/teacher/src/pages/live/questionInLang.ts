// The bank question that the cockpit previews (question_get_live) in the session's question
// language, for the texts the result panel shows beside the chart: title, body and model solution.
import { localizeQuestion } from '../../render/localize'
import { parseJson } from '../pool/types'

type Obj = Record<string, any>

export function inQuestionLang<T extends Obj | null>(q: T, lang: string): T {
  if (!q || !lang) return q
  const l = localizeQuestion({ ...q, i18n_json: parseJson<Obj>(q.i18n_json, {}) }, lang)
  return { ...q, title: l.title, body_md: l.body_md, solution_md: l.solution_md }
}
